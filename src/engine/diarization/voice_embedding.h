#pragma once

#include "engine/diarization/voice_statistics.h"

#include <array>
#include <span>
#include <vector>

namespace quorix {

inline constexpr std::size_t kEmbeddingSize = 256;

using ScaledDescriptor = std::array<float, kDescriptorSize>;

// The descriptor centred and scaled by the calibration (so that voices spread around zero and
// cosine compares them) and weighted per group of values. Unknown values become 0.
ScaledDescriptor scaledDescriptor(const VoiceStatistics& statistics);

// The 256-value voice embedding: the scaled descriptor through the fixed projection, L2-normalised.
// Empty when the descriptor is all zero.
std::vector<float> voiceEmbedding(const ScaledDescriptor& descriptor);

// Cosine of two vectors of equal length; 0 when either has no length.
float cosineSimilarity(std::span<const float> a, std::span<const float> b);

}  // namespace quorix
