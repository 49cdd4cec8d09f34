#pragma once

#include "platform/audio/audio_types.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

namespace quorix {

// Brings interleaved 32-bit float audio of any rate and channel count to the pipeline format:
// 32-bit float, 16,000 Hz, mono. Channels are averaged into one, then resampled with libsoxr at
// very high quality. Streaming: the resampler keeps its state between calls, so successive
// buffers join without clicks (the first output comes a few milliseconds late).
class PipelineConverter {
public:
    static constexpr double kPipelineSampleRate = 16000.0;

    // Nothing (with the reason) when the resampler cannot be made for this format.
    static std::unique_ptr<PipelineConverter> create(const AudioStreamFormat& source, QString* error);
    // True when the source already is the pipeline format and needs no converter.
    static bool isPipelineFormat(const AudioStreamFormat& format);

    ~PipelineConverter();
    PipelineConverter(const PipelineConverter&) = delete;
    PipelineConverter& operator=(const PipelineConverter&) = delete;

    // The room the output of `frames` input frames needs: frames x ratio, truncated, plus 32.
    std::uint32_t outputCapacity(std::uint32_t frames) const;
    // Converts `frames` interleaved frames, writing up to `capacity` samples into `output`; returns
    // the number of samples produced, or -1 with `error` set when the conversion failed.
    std::int64_t convert(const float* interleaved, std::uint32_t frames, float* output,
                         std::uint32_t capacity, QString* error);

    const AudioStreamFormat& sourceFormat() const { return source_; }

private:
    PipelineConverter(const AudioStreamFormat& source, soxr* resampler);

    AudioStreamFormat source_;
    soxr* resampler_ = nullptr;
    std::vector<float> mono_;
};

// Averages the channels of interleaved frames into `mono` (which must hold `frames` samples).
void downmixToMono(const float* interleaved, std::uint32_t frames, std::uint32_t channels, float* mono);

}  // namespace quorix
