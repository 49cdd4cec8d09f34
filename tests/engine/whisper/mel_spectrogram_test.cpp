/*
 * Checks the log-mel transform against a slow double-precision computation of the same formula,
 * fed with the filter bank from a shared model header. One test compares every output value for a
 * mixed signal, with and without padding, and is skipped when that header is absent. The other
 * uses a constant filter bank to pin down silence and input shorter than one hop.
 */
#include "engine/whisper/mel_spectrogram.h"

#include "support/components.h"
#include "test_model_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorix::whisper {
namespace {

// The log-mel spectrogram written out directly: reflect padding, periodic Hann window, a plain
// DFT in double precision, the filter bank, log10 with the 1e-10 floor, max-8 clamp, (x+4)/4.
std::vector<double> referenceLogMel(const std::vector<float>& samples, const std::vector<float>& filters, int nMels) {
    const int n = static_cast<int>(samples.size());
    // Only whole hops of 160 count: 5234 samples give 32 frames, and the 114 left over add none.
    const int frames = n / 160;
    // Mirrors an index about the edge sample without repeating it: -200 reads sample 200, and n
    // reads n - 2. A single reflection is enough only while n is above 200.
    auto at = [&](int i) {
        if (i < 0) i = -i;
        if (i >= n) i = 2 * (n - 1) - i;
        return static_cast<double>(samples[static_cast<size_t>(i)]);
    };
    std::vector<double> mel(static_cast<size_t>(nMels) * frames);
    for (int f = 0; f < frames; ++f) {
        std::vector<double> power(201);
        for (int k = 0; k < 201; ++k) {
            double re = 0.0;
            double im = 0.0;
            for (int t = 0; t < 400; ++t) {
                const double w = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * t / 400.0));
                const double x = at(f * 160 + t - 200) * w;
                re += x * std::cos(2.0 * std::numbers::pi * k * t / 400.0);
                im -= x * std::sin(2.0 * std::numbers::pi * k * t / 400.0);
            }
            power[static_cast<size_t>(k)] = re * re + im * im;
        }
        for (int m = 0; m < nMels; ++m) {
            double sum = 0.0;
            for (int k = 0; k < 201; ++k) sum += filters[static_cast<size_t>(m) * 201 + k] * power[static_cast<size_t>(k)];
            mel[static_cast<size_t>(m) * frames + f] = std::log10(std::max(sum, 1e-10));
        }
    }
    // The peak is taken over the whole clip, so the clamp has to wait until every frame is done.
    const double top = *std::max_element(mel.begin(), mel.end());
    for (double& v : mel) v = (std::max(v, top - 8.0) + 4.0) / 4.0;
    return mel;
}

TEST(MelSpectrogramTest, MatchesADirectComputationWithTheRealFilterBank) {
    const std::string path = quorix::test::sharedModelPath("whisper-vocab-multilingual.ggml.bin");
    if (path.empty()) GTEST_SKIP() << "shared model header whisper-vocab-multilingual.ggml.bin is absent";
    const test::SharedHeader header = test::readSharedHeader(path);

    // A chirp plus a tone burst and a stretch of silence: loud, quiet and clamped bins all occur.
    std::vector<float> samples(16000 / 4 + 1234);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        double v = 0.3 * std::sin(2.0 * std::numbers::pi * (200.0 + 3000.0 * t) * t);
        if (i > 2000 && i < 2600) v += 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t);
        // From frame 27 on, the window starts at 27 * 160 - 200 = 4120 or later and covers only
        // zeros, so those bins reach the 1e-10 floor.
        if (i > 4000) v = 0.0;
        samples[i] = static_cast<float>(v);
    }
    const MelSpectrogram mel(header.melFilters, header.nMels);
    for (size_t padding : {size_t{0}, size_t{800}}) {
        SCOPED_TRACE(padding);
        std::vector<float> padded = samples;
        // Zeros appended by hand must equal the padding argument of compute: 800 of them raise 32
        // frames to 37.
        padded.resize(samples.size() + padding, 0.0f);
        const std::vector<double> expected = referenceLogMel(padded, header.melFilters, header.nMels);
        const std::vector<float> actual = mel.compute(samples, padding);
        ASSERT_EQ(actual.size(), expected.size());
        ASSERT_EQ(actual.size(), static_cast<size_t>(80) * (padded.size() / 160));
        double worst = 0.0;
        for (size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::abs(actual[i] - expected[i]));
        EXPECT_LT(worst, 2e-4);
    }
}

TEST(MelSpectrogramTest, SilenceIsFlatAndShortInputHasNoFrames) {
    std::vector<float> filters(80 * 201, 0.01f);
    const MelSpectrogram mel(filters, 80);
    // 100 samples are less than one hop of 160, so there is no frame at all.
    EXPECT_TRUE(mel.compute(std::vector<float>(100, 0.0f), 0).empty());
    const std::vector<float> silent = mel.compute({}, 16000);
    ASSERT_EQ(silent.size(), static_cast<size_t>(80 * 100));
    // Each bin is log10(1e-10) = -10; the clamp at -10 - 8 = -18 changes nothing, which leaves
    // -1.5.
    for (float v : silent) EXPECT_FLOAT_EQ(v, (-10.0f + 4.0f) / 4.0f);
}

}  // namespace
}  // namespace quorix::whisper
