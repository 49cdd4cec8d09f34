#include "engine/vad/noise_floor.h"

#include <algorithm>
#include <limits>

namespace quorix {

float NoiseFloor::learn(std::span<const float> block) {
    if (block.empty()) return power();
    // A block shorter than a frame is its own quietest frame; a partial last frame is left out.
    const std::size_t frames = std::max<std::size_t>(1, block.size() / kFrameSamples);
    const std::size_t frameLength = std::min(block.size(), kFrameSamples);
    float quietest = std::numeric_limits<float>::infinity();
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (float sample : block.subspan(f * frameLength, frameLength)) sum += sample * sample;
        quietest = std::min(quietest, sum / static_cast<float>(frameLength));
    }
    quietest_[next_] = quietest;
    next_ = (next_ + 1) % kBlocks;
    count_ = std::min(count_ + 1, kBlocks);
    return power();
}

float NoiseFloor::power() const {
    if (count_ == 0) return 0.0f;
    return *std::min_element(quietest_.begin(), quietest_.begin() + static_cast<std::ptrdiff_t>(count_));
}

}  // namespace quorix
