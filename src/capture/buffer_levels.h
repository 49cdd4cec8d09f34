#pragma once

#include <span>

namespace quorix {

// A microphone buffer "has content" when its root mean square is at least 0.0001.
bool micBufferHasContent(std::span<const float> samples);
// True when any sample's magnitude is above 0.
bool bufferHasNonZeroSample(std::span<const float> samples);

}  // namespace quorix
