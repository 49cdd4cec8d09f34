#pragma once

#include "engine/vad/vad_types.h"

#include <cstdint>
#include <optional>

namespace quorix {

// The event rule shared by the network detector: from silence, the first step whose probability
// reaches the threshold starts speech; while speaking, a step below the negative threshold opens a
// silence, a step at or above the threshold closes it again, and a silence that has lasted
// minSilenceMs (counted from its first step to the end of the current step) ends the speech.
// Steps between the two thresholds change nothing but let an open silence go on growing.
struct SpeechHysteresis {
    bool speaking = false;
    std::int64_t silenceStart = -1;  // first sample of the open silence, -1 when none

    // Applies one step that covers [stepStart, stepStart + stepSamples) and returns its event, if any.
    std::optional<VadEvent> update(float probability, std::int64_t stepStart, int stepSamples,
                                   const VadOptions& options);
};

}  // namespace quorix
