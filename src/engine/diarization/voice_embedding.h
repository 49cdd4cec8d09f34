#pragma once

#include "engine/diarization/voice_statistics.h"

#include <array>
#include <span>
#include <vector>

namespace quorix {

inline constexpr std::size_t kEmbeddingSize = 256;

// The space the embeddings lie in. Raise it whenever the features or the calibration
// (voice_calibration.h) change: embeddings of two spaces do not compare, and the application makes
// its stored voice prints again from their snippets when the stored space differs from this one.
inline constexpr int kVoiceSpaceVersion = 1;

using ScaledDescriptor = std::array<float, kCrossDimensions>;

// The descriptor as voices are compared across recordings: the spreads of c1..c19 become their
// logarithms less their average over the nineteen, so the overall width of the cepstral spread drops
// out. That width differs more between ways of producing a voice (another synthesizer, a room, a
// microphone) than between voices; the shape of the spread over the cepstra is kept. The spread of
// log pitch becomes its logarithm, so a voice's pitch range counts by ratio (a narrow range is as
// far from half of it as a wide one is). Other values pass unchanged.
std::array<float, kDescriptorSize> crossRecordingDescriptor(const std::array<float, kDescriptorSize>& descriptor);

// Everything voices are compared by across recordings: the descriptor read as above, then the
// correlations of the cepstra (VoiceStatistics::cepstralCorrelations).
using CrossRecordingDescriptor = std::array<float, kCrossDescriptorSize>;
CrossRecordingDescriptor crossRecordingDescriptor(const VoiceStatistics& statistics);

// The cross-recording descriptor centred on the calibration mean and mapped by the calibrated
// transform into the directions along which voices differ, each direction scaled so speech of one
// voice spreads evenly; cosine compares voices there. Unknown values count as the mean.
ScaledDescriptor scaledDescriptor(const VoiceStatistics& statistics);

// The 256-value voice embedding: the scaled descriptor through the fixed projection, L2-normalised.
// Empty when the descriptor is all zero.
std::vector<float> voiceEmbedding(const ScaledDescriptor& descriptor);

// The descriptor mapped for comparing voices within one recording, where every voice shares the
// room and the microphone: directions a channel moves are kept, since they move every voice alike.
// Squared distances compare voices here; they do not change when all voices shift together (a
// family of voices the calibration never met, a microphone's colour).
using RecordingDescriptor = std::array<float, kVoiceDimensions>;
RecordingDescriptor recordingDescriptor(const VoiceStatistics& statistics);

// Squared Euclidean distance of two descriptors.
template <std::size_t N>
float squaredDistance(const std::array<float, N>& a, const std::array<float, N>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return static_cast<float>(sum);
}

// Cosine of two vectors of equal length; 0 when either has no length.
float cosineSimilarity(std::span<const float> a, std::span<const float> b);

}  // namespace quorix
