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

// Frames in which c1 and c2 move together with correlation `r` (c2 = r c1 + sqrt(1 - r^2) e, with c1
// and e alternating independently), every cepstrum shifted by `offset` and c2 scaled by `scale2`.
VoiceStatistics correlated(double r, float offset, float scale2, int frames) {
    VoiceStatistics statistics;
    for (int i = 0; i < frames; ++i) {
        const double c1 = i % 2 == 0 ? 1.0 : -1.0;
        const double e = (i / 2) % 2 == 0 ? 1.0 : -1.0;
        VoiceFrame frame;
        frame.cepstrum.fill(offset);
        frame.cepstrum[1] += static_cast<float>(c1);
        frame.cepstrum[2] += static_cast<float>(scale2 * (r * c1 + std::sqrt(1.0 - r * r) * e));
        for (std::size_t k = 3; k < kCepstra; ++k) frame.cepstrum[k] += static_cast<float>(((i >> (k - 1)) % 2 == 0 ? 1.0 : -1.0) * 0.1 * k);
        statistics.add(frame);
    }
    return statistics;
}

// The pair (c1, c2) comes first among the correlations.
float firstPair(const VoiceStatistics& statistics) { return statistics.cepstralCorrelations()[0]; }

// How the cepstra co-vary is a voice's shape: a channel that shifts every cepstrum or scales one does
// not change it; pooling measures it within each stretch, as it does the spreads.
TEST(VoiceStatistics, CepstralCorrelationsOutlastChannelsAndStayWithinEachStretch) {
    const float reference = firstPair(correlated(0.6, 0.0f, 1.0f, 400));
    EXPECT_NEAR(reference, std::atanh(0.6f), 1e-4);
    struct Case {
        const char* name;
        double r;
        float offset;
        float scale2;
        float expected;
    };
    const Case cases[] = {
        {"every cepstrum shifted", 0.6, 3.0f, 1.0f, std::atanh(0.6f)},
        {"c2 four times as wide", 0.6, 0.0f, 4.0f, std::atanh(0.6f)},
        {"c2 turned over", 0.6, 0.0f, -1.0f, -std::atanh(0.6f)},
        {"no correlation", 0.0, 0.0f, 1.0f, 0.0f},
        {"the same cepstrum twice: clipped", 1.0, 0.0f, 1.0f, std::atanh(0.999f)},
    };
    for (const auto& c : cases) EXPECT_NEAR(firstPair(correlated(c.r, c.offset, c.scale2, 400)), c.expected, 1e-3) << c.name;

    // Two stretches of one voice at different places (another sentence, another level): pooled,
    // the correlation is that within each; summed as one stretch, the offset between them would
    // make c1 and c2 look tied.
    const auto a = correlated(0.2, 0.0f, 1.0f, 400);
    const auto b = correlated(0.2, 5.0f, 1.0f, 400);
    VoiceStatistics pooled;
    pooled.pool(a);
    pooled.pool(b);
    EXPECT_NEAR(firstPair(pooled), std::atanh(0.2f), 1e-3);
    auto joined = a;
    joined += b;
    EXPECT_GT(firstPair(joined), 1.0f);
    // Frames added and taken away again leave the window as it was.
    joined -= b;
    EXPECT_NEAR(firstPair(joined), firstPair(a), 1e-4);
}

// No spread, no correlation: a single frame or a cepstrum that never moves gives 0, never NaN.
TEST(VoiceStatistics, CepstralCorrelationsWithoutSpreadAreZero) {
    VoiceStatistics none, one, flat;
    one.add(VoiceFrame{});
    for (int i = 0; i < 50; ++i) flat.add(VoiceFrame{});
    for (const VoiceStatistics* statistics : {&none, &one, &flat}) {
        for (float value : statistics->cepstralCorrelations()) EXPECT_EQ(value, 0.0f);
    }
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
