/*
 * Turns each buffer into mono first and then feeds it to a single-channel soxr resampler, so the
 * resampling cost does not grow with the channel count. create() is the only way to get an object,
 * which means convert() can rely on a valid format and resampler. One object serves one stream,
 * with its buffers passed in order, since the resampler carries history between calls.
 */
#include "platform/audio/pipeline_converter.h"

#include <soxr.h>

namespace quorix {

std::unique_ptr<PipelineConverter> PipelineConverter::create(const AudioStreamFormat& source,
                                                             QString* error) {
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!(source.sampleRate > 0) || source.channels == 0) {
        if (error) {
            *error = QStringLiteral("invalid source format %1 Hz / %2 ch")
                         .arg(source.sampleRate)
                         .arg(source.channels);
        }
        return nullptr;
    }
    soxr_error_t soxrError = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_t resampler = soxr_create(source.sampleRate, kPipelineSampleRate, 1, &soxrError, &io,
                                   &quality, nullptr);
    if (soxrError != nullptr || resampler == nullptr) {
        if (error) {
            *error = QString::fromUtf8(soxrError ? soxrError : "soxr_create failed");
        }
        soxr_delete(resampler);
        return nullptr;
    }
    return std::unique_ptr<PipelineConverter>(new PipelineConverter(source, resampler));
}

bool PipelineConverter::isPipelineFormat(const AudioStreamFormat& format) {
    return format.sampleRate == kPipelineSampleRate && format.channels == 1;
}

PipelineConverter::PipelineConverter(const AudioStreamFormat& source, soxr* resampler)
    : source_(source), resampler_(resampler) {}

PipelineConverter::~PipelineConverter() { soxr_delete(resampler_); }

std::uint32_t PipelineConverter::outputCapacity(std::uint32_t frames) const {
    const double ratio = kPipelineSampleRate / source_.sampleRate;
    // At 44,100 Hz, 100 frames give 36.28, cut to 36, plus 32 makes 68. The margin covers the
    // fraction and samples held back from earlier calls.
    return static_cast<std::uint32_t>(static_cast<double>(frames) * ratio) + 32;
}

// Size the output with outputCapacity(frames), as the count of consumed input is not returned. A
// result of 0 is normal while the resampler's filter is still filling.
std::int64_t PipelineConverter::convert(const float* interleaved, std::uint32_t frames,
                                        float* output, std::uint32_t capacity, QString* error) {
    const float* input = interleaved;
    if (source_.channels != 1) {
        // The scratch buffer only grows, so buffers of a steady size allocate once.
        if (mono_.size() < frames) {
            mono_.resize(frames);
        }
        downmixToMono(interleaved, frames, source_.channels, mono_.data());
        input = mono_.data();
    }
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const soxr_error_t soxrError =
        soxr_process(resampler_, input, frames, &consumed, output, capacity, &produced);
    if (soxrError != nullptr) {
        if (error) {
            *error = QString::fromUtf8(soxrError);
        }
        return -1;
    }
    return static_cast<std::int64_t>(produced);
}

void downmixToMono(const float* interleaved, std::uint32_t frames, std::uint32_t channels,
                   float* mono) {
    if (channels == 1) {
        std::copy(interleaved, interleaved + frames, mono);
        return;
    }
    // Dividing by the channel count keeps the result in the input's range: 1.0 and 1.0 give 1.0,
    // not 2.0. The count must not be zero.
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float* in = interleaved + static_cast<std::size_t>(frame) * channels;
        float sum = 0;
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            sum += in[channel];
        }
        mono[frame] = sum * scale;
    }
}

}  // namespace quorix
