/*
 * Tests the conversion of interleaved float audio from a device's rate and channel count to 16 kHz
 * mono. Small tests pin the buffer size formula, the refused formats and the averaging of
 * channels. The long test generates two seconds of a sine, pushes it through one converter in
 * device-sized cycles, and judges the joined output by its length, its initial delay, its peak and
 * its frequency. The converter is reused across the cycles of a run, so the joins between cycles
 * are tested as well.
 */
#include "platform/audio/pipeline_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quorix {
namespace {

// Writes the same value to each channel of a frame. The average of equal channels is that value,
// so a mono downmix must keep the amplitude unchanged.
std::vector<float> sine(double frequency, double rate, std::size_t frames, std::uint32_t channels, float amplitude = 0.5f) {
    std::vector<float> samples(frames * channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float value = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(frame) / rate));
        for (std::uint32_t channel = 0; channel < channels; ++channel) samples[frame * channels + channel] = value;
    }
    return samples;
}

// Streams `input` through the converter in cycles of `cycleFrames`, as a device would.
struct Streamed {
    std::vector<float> output;
    std::size_t cyclesBeforeFirstOutput = 0;
};

// Feeds whole cycles only: frames at the end that do not fill a cycle are not offered, and the
// caller's expected length has to allow for that. Cycles are counted as silent up to the first one
// that yields frames; later empty cycles do not count.
Streamed stream(PipelineConverter& converter, const std::vector<float>& input, std::uint32_t channels, std::uint32_t cycleFrames) {
    Streamed result;
    bool seen = false;
    const std::size_t frames = input.size() / channels;
    for (std::size_t start = 0; start + cycleFrames <= frames; start += cycleFrames) {
        std::vector<float> out(converter.outputCapacity(cycleFrames));
        QString error;
        const auto produced = converter.convert(input.data() + start * channels, cycleFrames, out.data(), std::uint32_t(out.size()), &error);
        EXPECT_GE(produced, 0) << error.toStdString();
        if (produced > 0) seen = true;
        if (!seen) ++result.cyclesBeforeFirstOutput;
        // A negative count reports a failure. Clamping it to 0 appends nothing, where the raw
        // value would make a range that ends before it begins.
        result.output.insert(result.output.end(), out.begin(), out.begin() + std::max<std::int64_t>(produced, 0));
    }
    return result;
}

TEST(PipelineConverter, OutputCapacityIsTheRatioTruncatedPlus32Frames) {
    QString error;
    auto converter = PipelineConverter::create({48000, 2}, &error);
    ASSERT_TRUE(converter);
    // 512 frames at 48 kHz become 170.67 at 16 kHz, cut to 170, plus 32 is 202. Likewise 4096
    // gives 1365 + 32 = 1397, and 100 frames at 8 kHz double to 200 + 32 = 232.
    EXPECT_EQ(converter->outputCapacity(512), 202u);
    EXPECT_EQ(converter->outputCapacity(4096), 1397u);
    auto up = PipelineConverter::create({8000, 1}, &error);
    EXPECT_EQ(up->outputCapacity(100), 232u);
}

TEST(PipelineConverter, RefusesFormatsWithoutRateOrChannels) {
    QString error;
    EXPECT_FALSE(PipelineConverter::create({0, 2}, &error));
    EXPECT_FALSE(PipelineConverter::create({48000, 0}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(PipelineConverter, OnlySixteenKilohertzMonoIsThePipelineFormat) {
    EXPECT_TRUE(PipelineConverter::isPipelineFormat({16000, 1}));
    EXPECT_FALSE(PipelineConverter::isPipelineFormat({16000, 2}));
    EXPECT_FALSE(PipelineConverter::isPipelineFormat({48000, 1}));
}

TEST(PipelineConverter, DownmixAveragesTheChannels) {
    // Three interleaved frames: (1, 0) averages to 0.5, (0.5, 0.5) stays 0.5, and (-1, 1) cancels
    // out to 0.
    const std::vector<float> stereo{1.0f, 0.0f, 0.5f, 0.5f, -1.0f, 1.0f};
    std::vector<float> mono(3);
    downmixToMono(stereo.data(), 3, 2, mono.data());
    EXPECT_FLOAT_EQ(mono[0], 0.5f);
    EXPECT_FLOAT_EQ(mono[1], 0.5f);
    EXPECT_FLOAT_EQ(mono[2], 0.0f);
}

// Small device cycles must not pile up latency: the output keeps pace with the input.
TEST(PipelineConverter, KeepsPaceWithSmallCyclesAndKeepsTheTone) {
    struct Case {
        double rate;
        std::uint32_t channels;
        std::uint32_t cycle;
    };
    for (const Case c : {Case{48000, 2, 480}, Case{48000, 1, 4096}, Case{44100, 2, 441}, Case{8000, 1, 160}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch, cycles of " << c.cycle);
        QString error;
        auto converter = PipelineConverter::create({c.rate, c.channels}, &error);
        ASSERT_TRUE(converter);
        const std::size_t frames = std::size_t(c.rate * 2);
        const auto input = sine(440, c.rate, frames, c.channels);
        const Streamed result = stream(*converter, input, c.channels, c.cycle);
        // Counts just the frames that were streamed. With cycles of 4096, 96000 frames hold 23
        // whole cycles, or 94208 frames, which make about 31403 at 16 kHz; the check then allows
        // 2400 fewer.
        const double expected = double(frames / c.cycle * c.cycle) * 16000.0 / c.rate;
        EXPECT_GT(double(result.output.size()), expected - 16000 * 0.15) << "more than 150 ms held back";
        // A cycle of 4096 frames at 48 kHz lasts about 85 ms, so there one silent cycle passes and
        // two do not.
        EXPECT_LE(double(result.cyclesBeforeFirstOutput * c.cycle) / c.rate, 0.15);
        // A 440 Hz tone at 16 kHz: amplitude kept, about 440 zero crossings upward per second.
        const std::size_t from = result.output.size() / 2;
        float peak = 0;
        int crossings = 0;
        // Starts halfway through the output, away from the converter's start-up, and looks at half
        // a second. Beginning at from + 1 keeps the look back at i - 1 inside the window.
        for (std::size_t i = from + 1; i < from + 16000 / 2 && i < result.output.size(); ++i) {
            peak = std::max(peak, std::fabs(result.output[i]));
            // Counts upward crossings, one per period, so half a second of 440 Hz gives about 220.
            if (result.output[i - 1] < 0 && result.output[i] >= 0) ++crossings;
        }
        EXPECT_NEAR(peak, 0.5f, 0.02f);
        EXPECT_NEAR(crossings, 220, 3);
    }
}

}  // namespace
}  // namespace quorix
