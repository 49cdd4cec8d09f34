#pragma once

#include "engine/diarization/voice_statistics.h"

#include <vector>

namespace quorix {

// A fixed kEmbeddingSize x kCrossDimensions matrix with orthonormal columns, generated on first use
// from a fixed seed. Its columns being orthonormal, it keeps lengths and cosines of voice vectors.
const std::vector<float>& embeddingProjection();

}  // namespace quorix
