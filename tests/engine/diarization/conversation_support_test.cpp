#include "engine/diarization/diarization_scoring.h"
#include "support/audio_augmentation.h"
#include "support/conversation_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace quorix::test {
namespace {

struct ScoringCase {
    const char* name;
    std::vector<ReferenceTurn> reference;
    std::vector<HypothesisTurn> hypothesis;
    double missed, falseAlarm, confusion;  // seconds
};

TEST(DiarizationScoring, CountsMissedFalseAlarmAndConfusion) {
    const std::vector<ReferenceTurn> twoVoices = {{0, 0.0, 10.0}, {1, 10.0, 20.0}};
    const std::vector<ScoringCase> cases = {
        {"labels differ but map one to one", twoVoices, {{"x", 0.0, 10.0}, {"y", 10.0, 20.0}}, 0, 0, 0},
        {"boundaries off by less than the collar", twoVoices, {{"x", 0.0, 10.2}, {"y", 10.2, 19.8}}, 0, 0, 0},
        {"one voice missing", twoVoices, {{"x", 0.0, 10.0}}, 9.5, 0, 0},
        {"everything one speaker", twoVoices, {{"x", 0.0, 20.0}}, 0, 0, 9.5},
        {"speech found in silence", {{0, 0.0, 10.0}}, {{"x", 0.0, 10.0}, {"x", 12.0, 15.0}}, 0, 3.0, 0},
        {"an extra speaker takes part of a turn", twoVoices,
         {{"x", 0.0, 5.0}, {"z", 5.0, 10.0}, {"y", 10.0, 20.0}}, 0, 0, 4.75},
        {"overlap counts both voices", {{0, 0.0, 10.0}, {1, 5.0, 15.0}}, {{"x", 0.0, 10.0}, {"y", 10.0, 15.0}}, 4.5, 0, 0},
    };
    for (const auto& c : cases) {
        const auto score = scoreDiarization(c.reference, c.hypothesis);
        EXPECT_NEAR(score.missed, c.missed, 0.02) << c.name;
        EXPECT_NEAR(score.falseAlarm, c.falseAlarm, 0.02) << c.name;
        EXPECT_NEAR(score.confusion, c.confusion, 0.02) << c.name;
    }
}

TEST(ConversationGenerator, ReferenceDescribesTheMixedAudio) {
    const auto recipe = evaluationRecipes()[6];
    const auto conversation = makeConversation(recipe);
    ASSERT_EQ(static_cast<int>(conversation.reference.size()), recipe.turnCount);
    std::set<int> speakers;
    double previousStart = 0.0;
    for (const auto& turn : conversation.reference) {
        speakers.insert(turn.speaker);
        EXPECT_GE(turn.start, previousStart);
        EXPECT_GE(turn.end - turn.start, 1.9);
        EXPECT_LE(turn.end - turn.start, 15.0 + 1e-6);
        EXPECT_LE(turn.end, static_cast<double>(conversation.samples.size()) / kConversationSampleRate);
        previousStart = turn.start;
        // Speech is where the reference says it is.
        double energy = 0.0;
        const auto begin = static_cast<std::size_t>(turn.start * kConversationSampleRate);
        const auto end = static_cast<std::size_t>(turn.end * kConversationSampleRate);
        for (std::size_t i = begin; i < end; ++i) energy += conversation.samples[i] * conversation.samples[i];
        EXPECT_GT(energy / static_cast<double>(end - begin), 1e-4);
    }
    EXPECT_EQ(static_cast<int>(speakers.size()), recipe.voices.size());
    // A second call reads the cached copy and gives the same conversation.
    const auto again = makeConversation(recipe);
    EXPECT_EQ(again.samples, conversation.samples);
    ASSERT_EQ(again.reference.size(), conversation.reference.size());
    EXPECT_NEAR(again.reference.back().end, conversation.reference.back().end, 1e-3);
}

// The noise and the room the robustness figures rest on do what they claim.
TEST(AudioAugmentation, NoiseMeetsItsRatioAndTheRoomKeepsTheLevel) {
    std::vector<float> speech(3 * kConversationSampleRate, 0.0f);
    for (std::size_t i = kConversationSampleRate; i < 2 * kConversationSampleRate; ++i) {
        speech[i] = 0.1f * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
    }
    const double power = speechPower(speech);
    EXPECT_NEAR(power, 0.005, 0.0005);  // the silent second does not dilute it
    for (const auto colour : {NoiseColour::White, NoiseColour::Brown}) {
        auto noisy = speech;
        addNoise(noisy, 15.0, colour, 7);
        double noise = 0.0;
        for (std::size_t i = 0; i < kConversationSampleRate; ++i) noise += static_cast<double>(noisy[i]) * noisy[i];
        noise /= kConversationSampleRate;
        EXPECT_NEAR(10.0 * std::log10(power / noise), 15.0, 1.5) << static_cast<int>(colour);
    }
    const auto heard = throughRoom(speech, heldOutRoom());
    ASSERT_EQ(heard.size(), speech.size());
    EXPECT_NEAR(10.0 * std::log10(speechPower(heard) / power), 0.0, 1.0);
    // Reverberation carries the sound on past its end.
    double tail = 0.0;
    for (std::size_t i = 2 * kConversationSampleRate; i < 2 * kConversationSampleRate + 1600; ++i) tail += std::fabs(heard[i]);
    EXPECT_GT(tail, 1.0);
}

}  // namespace
}  // namespace quorix::test
