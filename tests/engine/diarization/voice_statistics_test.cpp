#include "engine/diarization/voice_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace quorix {
namespace {

// Frames whose first cepstrum alternates around `centre` by +-1, voiced at `logPitch`.
VoiceStatistics stretch(float centre, float logPitch, int frames) {
    VoiceStatistics statistics;
    for (int i = 0; i < frames; ++i) {
        VoiceFrame frame;
        frame.cepstrum[1] = centre + (i % 2 == 0 ? 1.0f : -1.0f);
        frame.logPitch = logPitch + (i % 2 == 0 ? 0.1f : -0.1f);
        statistics.add(frame);
    }
    return statistics;
}

constexpr std::size_t kSpread = kCepstra - 1;      // spread of c1
constexpr std::size_t kPitchMean = 3 * (kCepstra - 1);

TEST(VoiceStatistics, PoolingKeepsTheSpreadWithinEachStretch) {
    const auto a = stretch(0.0f, 5.0f, 100);
    const auto b = stretch(10.0f, 5.4f, 300);
    VoiceStatistics pooled;
    pooled.pool(a);
    pooled.pool(b);
    const auto descriptor = pooled.descriptor();
    EXPECT_NEAR(descriptor[0], 7.5f, 1e-4);                 // mean over all frames
    EXPECT_NEAR(descriptor[kSpread], 1.0f, 1e-4);           // not widened by the two stretches' means
    EXPECT_NEAR(descriptor[kPitchMean], 5.3f, 1e-4);
    EXPECT_NEAR(descriptor[kPitchMean + 1], 0.1f, 1e-4);
    EXPECT_EQ(pooled.frames(), 400);

    // Plain sums treat the frames as one stretch.
    auto joined = a;
    joined += b;
    EXPECT_GT(joined.descriptor()[kSpread], 4.0f);
    // A pool of one stretch is that stretch, and pooled pools stay within-stretch.
    VoiceStatistics single;
    single.pool(a);
    EXPECT_NEAR(single.descriptor()[kSpread], a.descriptor()[kSpread], 1e-5);
    VoiceStatistics nested;
    nested.pool(pooled);
    nested.pool(stretch(-10.0f, 5.0f, 100));
    EXPECT_NEAR(nested.descriptor()[kSpread], 1.0f, 1e-4);
}

TEST(VoiceStatistics, UnvoicedSpeechHasNoPitch) {
    VoiceStatistics statistics;
    for (int i = 0; i < 50; ++i) statistics.add(VoiceFrame{});
    const auto descriptor = statistics.descriptor();
    EXPECT_TRUE(std::isnan(descriptor[kPitchMean]));
    EXPECT_EQ(descriptor[kPitchMean + 2], 0.0f);
}

// Frames at the given levels (dB full scale), each level repeated `count` times.
std::vector<VoiceFrame> framesAt(std::initializer_list<std::pair<float, int>> levels) {
    std::vector<VoiceFrame> frames;
    for (const auto& [level, count] : levels) {
        for (int i = 0; i < count; ++i) frames.push_back(VoiceFrame{.levelDb = level});
    }
    return frames;
}

TEST(VoiceStatistics, ActiveFramesStandClearOfSteadyNoise) {
    struct Case {
        const char* name;
        std::vector<VoiceFrame> frames;
        float lowest, highest;  // the threshold lies in [lowest, highest]
    };
    const std::vector<Case> cases = {
        // Quiet pauses: everything within 30 dB of the loud part is voice.
        {"clean speech", framesAt({{-80.0f, 300}, {-50.0f, 300}, {-20.0f, 400}}), -50.0f, -50.0f},
        // Noise 15 dB under the voice fills the pauses: its frames are not voice.
        {"noise at 15 dB", framesAt({{-35.0f, 500}, {-25.0f, 200}, {-20.0f, 300}}), -30.5f, -28.5f},
        // Noise almost as loud as the voice: the loud part still counts.
        {"noise at 5 dB", framesAt({{-25.0f, 500}, {-20.0f, 500}}), -30.5f, -29.5f},
        {"silence", framesAt({{-120.0f, 100}}), -60.0f, -60.0f},
    };
    for (const auto& c : cases) {
        const float threshold = activeLevelThreshold(c.frames, 0, c.frames.size());
        EXPECT_GE(threshold, c.lowest) << c.name;
        EXPECT_LE(threshold, c.highest) << c.name;
    }
}

}  // namespace
}  // namespace quorix
