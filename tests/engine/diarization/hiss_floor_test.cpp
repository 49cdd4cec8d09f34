#include "engine/diarization/hiss_floor.h"

#include "support/audio_augmentation.h"
#include "support/conversation_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quorix {
namespace {

// About 10 s of one test voice, sentences with short pauses, as an enrolment sample.
std::vector<float> tenSecondsOfSpeech() {
    const auto voice = test::conversationVoices().front();
    std::vector<float> samples;
    for (const auto& sentence : test::conversationSentences()) {
        if (samples.size() >= 10 * test::kConversationSampleRate) break;
        const auto speech = test::synthesizeSpeech(voice, sentence);
        samples.insert(samples.end(), speech.begin(), speech.end());
        samples.resize(samples.size() + test::kConversationSampleRate / 4, 0.0f);
    }
    return samples;
}

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// The floor follows the voice, not the channel: a room that booms or a telephone band asks for
// about the hiss the clean recording asks for, and so does a rumble under the voice's bands; a
// recording that already hisses at 10 dB SNR asks for none.
TEST(HissFloor, TheHissAddedDependsOnTheVoiceNotOnTheChannel) {
    const auto clean = tenSecondsOfSpeech();
    const double cleanHiss = hissTopUp(clean);
    ASSERT_GT(cleanHiss, 0.0);
    struct Case {
        std::string name;
        std::function<std::vector<float>(std::vector<float>)> heard;
        double nearDb;  // how close to the clean recording's hiss (dB); negative: none is added
    };
    const std::vector<Case> cases = {
        {"a boomy small room", [](std::vector<float> s) {
             return test::throughRoom(s, {.highpassHz = 80.0, .lowpassHz = 6000.0, .resonanceHz = 250.0, .resonanceDb = 10.0, .reverbSeconds = 0.25, .wet = 0.5});
         }, 2.0},
        {"a telephone band", [](std::vector<float> s) {
             return test::throughRoom(s, {.highpassHz = 300.0, .lowpassHz = 3400.0, .resonanceHz = 1500.0, .resonanceDb = 4.0, .reverbSeconds = 0.3, .wet = 0.4});
         }, 2.0},
        {"brown noise at 10 dB", [](std::vector<float> s) { test::addNoise(s, 10.0, test::NoiseColour::Brown, 5); return s; }, 1.0},
        {"louder by 20 dB", [](std::vector<float> s) { test::changeLevel(s, 20.0); return s; }, -20.0},
        {"white noise at 10 dB", [](std::vector<float> s) { test::addNoise(s, 10.0, test::NoiseColour::White, 6); return s; }, -1.0},
    };
    for (const auto& c : cases) {
        const double hiss = hissTopUp(c.heard(clean));
        if (c.nearDb == -1.0) {
            EXPECT_EQ(hiss, 0.0) << c.name;
        } else if (c.nearDb < 0.0) {
            // The floor moves with the speech's level.
            EXPECT_NEAR(decibels(hiss / cleanHiss), -c.nearDb, 0.5) << c.name;
        } else {
            EXPECT_NEAR(decibels(hiss / cleanHiss), 0.0, c.nearDb) << c.name;
        }
    }
}

TEST(HissFloor, NothingIsAddedWithoutSpeech) {
    const std::vector<std::vector<float>> inputs = {
        {},
        std::vector<float>(1000, 0.1f),  // under four frames
        std::vector<float>(16000, 0.0f),
        std::vector<float>(16000, std::numeric_limits<float>::quiet_NaN()),
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(hissTopUp(inputs[i]), 0.0) << "input " << i;
}

// The diarizer adds the hiss piece by piece; each piece must get the samples of hiss the whole
// recording would, wherever it starts (even or odd offsets).
TEST(HissFloor, APieceGetsTheHissOfItsPlaceInTheRecording) {
    std::vector<float> whole(4001, 0.0f);
    addHiss(whole, 0, 0.5);
    double power = 0.0;
    for (float v : whole) power += static_cast<double>(v) * v;
    EXPECT_NEAR(power / static_cast<double>(whole.size()), 0.25, 0.03);
    for (const std::size_t begin : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{999}, std::size_t{3000}}) {
        std::vector<float> piece(whole.size() - begin, 0.0f);
        addHiss(piece, begin, 0.5);
        for (std::size_t i = 0; i < piece.size(); ++i) ASSERT_EQ(piece[i], whole[begin + i]) << "from " << begin << " at " << i;
    }
}

}  // namespace
}  // namespace quorix
