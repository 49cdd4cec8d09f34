#include "engine/vad/energy_vad.h"

#include "engine/vad/silero_vad.h"
#include "engine/vad/vad_model_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorix {
namespace {

// A block of 4096 samples, all zero but one of value 64 * rms, so its root mean square is exactly rms.
std::vector<float> blockWithRms(float rms) {
    std::vector<float> block(4096, 0.0f);
    block[1234] = 64.0f * rms;
    return block;
}

TEST(EnergyVad, SpeechIsARootMeanSquareAboveTheFloor) {
    struct Case {
        const char* what;
        std::vector<float> block;
        bool speech;
    };
    const Case cases[] = {
        {"silence", std::vector<float>(4096, 0.0f), false},
        {"exactly the floor", blockWithRms(0.005f), false},
        {"just above the floor", blockWithRms(0.0051f), true},
        {"a steady tone", std::vector<float>(4096, 0.02f), true},
        {"no samples", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EnergyVad::isSpeech(c.block), c.speech);
    }
}

TEST(EnergyVad, ReportsEachChangeAtTheBlockWhereItHappens) {
    const EnergyVad vad;
    std::vector<float> audio;
    for (float rms : {0.0f, 0.01f, 0.01f, 0.001f, 0.02f}) {
        const auto block = blockWithRms(rms);
        audio.insert(audio.end(), block.begin(), block.end());
    }
    audio.resize(audio.size() + 100, 0.5f);  // an unfinished block waits for more audio

    const auto result = vad.process(vad.makeState(), audio);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stepProbabilities, (std::vector<float>{0, 1, 1, 0, 1}));
    EXPECT_EQ(result->events, (std::vector<VadEvent>{{VadEventKind::SpeechStart, 4096},
                                                     {VadEventKind::SpeechEnd, 3 * 4096},
                                                     {VadEventKind::SpeechStart, 4 * 4096}}));
    EXPECT_TRUE(result->state.speaking());
    EXPECT_EQ(result->state.position(), 5 * 4096);
    EXPECT_EQ(result->state.pendingSamples(), 100u);
}

TEST(EnergyVad, GivesTheSameStepsHoweverTheAudioIsSplit) {
    const EnergyVad vad;
    std::vector<float> audio(40000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = (i / 6000) % 2 == 1 ? 0.02f * std::sin(0.05f * static_cast<float>(i)) : 0.0f;
    }
    const auto whole = vad.process(vad.makeState(), audio);
    ASSERT_TRUE(whole);
    for (std::size_t split : {1u, 777u, 4095u, 4097u}) {
        SCOPED_TRACE(split);
        VadState state = vad.makeState();
        std::vector<float> probabilities;
        std::vector<VadEvent> events;
        for (std::size_t at = 0; at < audio.size(); at += split) {
            const auto part = vad.process(state, std::span(audio).subspan(at, std::min(split, audio.size() - at)));
            ASSERT_TRUE(part);
            probabilities.insert(probabilities.end(), part->stepProbabilities.begin(), part->stepProbabilities.end());
            events.insert(events.end(), part->events.begin(), part->events.end());
            state = part->state;
        }
        EXPECT_EQ(probabilities, whole->stepProbabilities);
        EXPECT_EQ(events, whole->events);
    }
}

TEST(EnergyVad, RefusesAStateItDidNotMake) {
    const EnergyVad vad;
    const std::vector<float> audio(4096, 0.1f);
    EXPECT_FALSE(vad.process(VadState{}, audio));
    const auto network = SileroVad::fromBytes(test::TestVadModel::small().bytes());
    ASSERT_TRUE(network);
    EXPECT_FALSE(vad.process((*network)->makeState(), audio));
    EXPECT_FALSE((*network)->process(vad.makeState(), audio));
}

TEST(EnergyVad, TakesNonFiniteSamplesAsSilence) {
    const EnergyVad vad;
    std::vector<float> audio(4096, std::numeric_limits<float>::quiet_NaN());
    audio[7] = std::numeric_limits<float>::infinity();
    const auto result = vad.process(vad.makeState(), audio);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stepProbabilities, std::vector<float>{0.0f});
    EXPECT_TRUE(result->events.empty());
}

}  // namespace
}  // namespace quorix
