/*
 * Turns one step's speech probability into at most one start or end event, using the speaking flag
 * and the silence start kept between calls. Steps must therefore arrive in stream order, with one
 * object per stream.
 */
#include "engine/vad/speech_hysteresis.h"

namespace quorix {

std::optional<VadEvent> SpeechHysteresis::update(float probability, std::int64_t stepStart, int stepSamples,
                                                 const VadOptions& options) {
    if (!speaking) {
        if (probability >= options.threshold) {
            speaking = true;
            silenceStart = -1;
            return VadEvent{VadEventKind::SpeechStart, stepStart};
        }
        return std::nullopt;
    }
    if (probability >= options.threshold) {
        silenceStart = -1;
        return std::nullopt;
    }
    if (probability < options.negativeThreshold && silenceStart < 0) {
        silenceStart = stepStart;
    }
    if (silenceStart >= 0) {
        // 100 ms gives 1600 samples; with 512-sample steps, three silent steps make 1536 and the
        // fourth, at 2048, ends the speech.
        const std::int64_t minSilence = static_cast<std::int64_t>(options.minSilenceMs) * kVadSampleRate / 1000;
        if (stepStart + stepSamples - silenceStart >= minSilence) {
            const std::int64_t endSample = silenceStart;
            speaking = false;
            silenceStart = -1;
            return VadEvent{VadEventKind::SpeechEnd, endSample};
        }
    }
    return std::nullopt;
}

}  // namespace quorix
