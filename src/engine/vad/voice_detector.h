#pragma once

#include "engine/vad/vad_state.h"

#include <expected>
#include <span>
#include <string>

namespace quorix {

// A streaming voice-activity detector. One instance serves any number of streams (each with its own
// VadState) and is safe to use from several threads at once: process() does not change the detector.
class VoiceDetector {
public:
    virtual ~VoiceDetector() = default;

    // A fresh state for a new stream: silent, at position 0.
    virtual VadState makeState() const = 0;

    // Runs the detector over the given 16 kHz samples, continuing the stream of `state`. Samples are
    // consumed in steps of stepSamples(); a remainder waits in the returned state for the next call,
    // so the same audio gives the same steps, probabilities and events however it is split into calls.
    // Non-finite samples are taken as 0. Fails only for a state this detector did not make.
    [[nodiscard]] virtual std::expected<VadResult, std::string> process(const VadState& state,
                                                          std::span<const float> samples) const = 0;

    // Samples per detector step.
    virtual int stepSamples() const = 0;

    virtual const VadOptions& options() const = 0;
};

}  // namespace quorix
