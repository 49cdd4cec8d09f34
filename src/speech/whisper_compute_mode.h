#pragma once

#include <QString>

#include <optional>

namespace quorix {

// The engine's compute backend. Held in memory only: every launch starts with neuralEngine.
enum class WhisperComputeMode { neuralEngine, gpuFallback };

// The text form in log lines and breadcrumbs: "cpu" or "cpu-fallback" (the engine runs on the CPU in
// both; the fallback is the reload that pipeline recovery asks for).
QString toString(WhisperComputeMode mode);

// Where one stage of the engine may run.
enum class ComputeUnits { cpuOnly, cpuAndGPU };

// Compute units per engine stage, passed when an engine is created.
struct SpeechComputeOptions {
    ComputeUnits melCompute = ComputeUnits::cpuOnly;
    ComputeUnits audioEncoderCompute = ComputeUnits::cpuOnly;
    ComputeUnits textDecoderCompute = ComputeUnits::cpuOnly;
    ComputeUnits prefillCompute = ComputeUnits::cpuOnly;

    bool operator==(const SpeechComputeOptions&) const = default;
};

// The options a mode passes to the engine; neuralEngine passes none (the engine's defaults).
std::optional<SpeechComputeOptions> computeOptions(WhisperComputeMode mode);

}  // namespace quorix
