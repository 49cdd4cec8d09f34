#pragma once

#include "engine/diarization/voice_statistics.h"

#include <array>
#include <span>
#include <vector>

namespace quorix {

inline constexpr std::size_t kEmbeddingSize = 256;

using ScaledDescriptor = std::array<float, kVoiceDimensions>;

// The descriptor centred on the calibration mean and mapped by the calibrated transform into the
// directions along which voices differ, each direction scaled so speech of one voice spreads
// evenly; cosine compares voices there. Unknown values count as the mean.
ScaledDescriptor scaledDescriptor(const VoiceStatistics& statistics);

// The 256-value voice embedding: the scaled descriptor through the fixed projection, L2-normalised.
// Empty when the descriptor is all zero.
std::vector<float> voiceEmbedding(const ScaledDescriptor& descriptor);

// Squared Euclidean distance of two scaled descriptors.
float squaredDistance(const ScaledDescriptor& a, const ScaledDescriptor& b);

// Cosine of two vectors of equal length; 0 when either has no length.
float cosineSimilarity(std::span<const float> a, std::span<const float> b);

}  // namespace quorix
