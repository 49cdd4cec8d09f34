#include "capture/buffer_levels.h"

#include <cmath>

namespace quorix {

bool micBufferHasContent(std::span<const float> samples) {
    if (samples.empty()) {
        return false;
    }
    float sumSquares = 0;
    for (const float sample : samples) {
        sumSquares += sample * sample;
    }
    const float rms = std::sqrt(sumSquares / static_cast<float>(samples.size()));
    return rms >= 0.0001f;
}

bool bufferHasNonZeroSample(std::span<const float> samples) {
    for (const float sample : samples) {
        if (std::fabs(sample) > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace quorix
