/*
 * Checks the detector options in turn and returns the message for the first that is out of range,
 * or an empty string.
 */
#include "engine/vad/vad_types.h"

#include <cmath>

namespace quorix {

std::string VadOptions::validationError() const {
    // NaN fails every ordered comparison, so it needs the explicit finite test.
    if (!std::isfinite(threshold) || threshold <= 0.0f || threshold >= 1.0f) {
        return "the speech threshold must lie between 0 and 1";
    }
    if (!std::isfinite(negativeThreshold) || negativeThreshold <= 0.0f || negativeThreshold > threshold) {
        return "the negative threshold must lie between 0 and the speech threshold";
    }
    if (minSilenceMs < 0 || minSilenceMs > 60'000) {
        return "the minimum silence must lie between 0 and 60000 ms";
    }
    return {};
}

}  // namespace quorix
