/*
 * Turns a compute mode into its log text and its per-stage engine options; an absent result leaves
 * the choice to the engine, which is not the same as passing default-built options.
 */
#include "speech/whisper_compute_mode.h"

namespace quorix {

QString toString(WhisperComputeMode mode) {
    return mode == WhisperComputeMode::neuralEngine ? QStringLiteral("cpu") : QStringLiteral("cpu-fallback");
}

std::optional<SpeechComputeOptions> computeOptions(WhisperComputeMode mode) {
    if (mode == WhisperComputeMode::neuralEngine) return std::nullopt;
    SpeechComputeOptions options;
    options.melCompute = ComputeUnits::cpuAndGPU;
    options.audioEncoderCompute = ComputeUnits::cpuAndGPU;
    options.textDecoderCompute = ComputeUnits::cpuAndGPU;
    options.prefillCompute = ComputeUnits::cpuOnly;
    return options;
}

}  // namespace quorix
