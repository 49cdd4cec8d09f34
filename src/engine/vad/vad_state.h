#pragma once

#include "engine/vad/noise_floor.h"
#include "engine/vad/speech_hysteresis.h"
#include "engine/vad/vad_types.h"

#include <cstdint>
#include <vector>

namespace quorix {

// The per-stream state of a detector: made by VoiceDetector::makeState(), handed back with every
// batch and replaced by the state in the result. Its content belongs to the detector that made it.
class VadState {
public:
    VadState() = default;

    // Samples of the stream that have gone through a completed detector step.
    std::int64_t position() const { return position_; }
    // Samples received but waiting for the rest of their step.
    std::size_t pendingSamples() const { return pending_.size(); }
    // True between a speech-start and the following speech-end event.
    bool speaking() const { return hysteresis_.speaking; }
    // True when the state was made by a detector (a default-constructed state is not usable).
    bool isValid() const { return kind_ != Kind::None; }

private:
    friend class SileroVad;
    friend class EnergyVad;

    enum class Kind { None, Network, Energy };
    Kind kind_ = Kind::None;  // which kind of detector made the state
    std::vector<float> hidden_;
    std::vector<float> cell_;
    std::vector<float> context_;
    std::vector<float> pending_;
    std::int64_t position_ = 0;
    SpeechHysteresis hysteresis_;
    NoiseFloor noiseFloor_;  // the energy detector's background level
};

// What one call to VoiceDetector::process() gives back.
struct VadResult {
    // The state to hand to the next call of the same stream.
    VadState state;
    // The largest step probability of this call, 0 when the call completed no step.
    float probability = 0.0f;
    // One probability per detector step completed by this call, in audio order.
    std::vector<float> stepProbabilities;
    // Speech-start and speech-end events of this call, in audio order (they alternate).
    std::vector<VadEvent> events;
};

}  // namespace quorix
