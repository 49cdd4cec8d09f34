/*
 * Maps pooled voice statistics into the spaces where voices are compared. There are two paths:
 * within one recording the raw descriptor goes straight through a linear transform, while across
 * recordings its spreads are first put on a log scale and cepstral correlations are appended. The
 * cross-recording result can then be projected to a unit-length embedding. Both paths share one
 * centring and matrix step, each with its own mean and matrix.
 */
#include "engine/diarization/voice_embedding.h"

#include "engine/diarization/embedding_projection.h"
#include "engine/diarization/voice_calibration.h"

#include <algorithm>
#include <cmath>

namespace quorix {

namespace {

// Where the spreads of c1..c19 lie in the descriptor (see VoiceStatistics::descriptor).
constexpr std::size_t kSpreadBegin = kCepstra - 1;
constexpr std::size_t kSpreadEnd = 2 * (kCepstra - 1);
// Where the spread of log pitch lies (after the voiced means and the mean log pitch).
constexpr std::size_t kPitchSpread = 3 * (kCepstra - 1) + 1;
// Spreads under this count as this (a single frame has none).
constexpr float kSpreadFloor = 1e-3f;

// Subtracts the mean, then multiplies by a matrix stored row by row, Size values for each output.
// A non-finite input becomes 0 after centring, exactly as if it had equalled the mean, so one
// unknown value cannot spoil every output.
template <std::size_t Size, std::size_t Dimensions>
std::array<float, Dimensions> transformed(const std::array<float, Size>& raw, const std::array<float, Size>& mean,
                                          const std::array<float, Dimensions * Size>& transform) {
    std::array<float, Size> centred{};
    for (std::size_t i = 0; i < Size; ++i) {
        centred[i] = std::isfinite(raw[i]) ? raw[i] - mean[i] : 0.0f;
    }
    std::array<float, Dimensions> out{};
    for (std::size_t r = 0; r < Dimensions; ++r) {
        double sum = 0.0;
        for (std::size_t c = 0; c < Size; ++c) sum += static_cast<double>(transform[r * Size + c]) * centred[c];
        out[r] = static_cast<float>(sum);
    }
    return out;
}

}  // namespace

std::array<float, kDescriptorSize> crossRecordingDescriptor(const std::array<float, kDescriptorSize>& descriptor) {
    auto out = descriptor;
    double average = 0.0;
    for (std::size_t i = kSpreadBegin; i < kSpreadEnd; ++i) {
        // The floor keeps the logarithm finite for a zero spread, and a non-finite spread is
        // treated as the floor too.
        out[i] = std::log(std::isfinite(descriptor[i]) ? std::max(descriptor[i], kSpreadFloor) : kSpreadFloor);
        average += out[i];
    }
    average /= static_cast<double>(kSpreadEnd - kSpreadBegin);
    // Doubling every spread adds log 2 to each logarithm and to their average, so the differences
    // stay the same. The average must be complete before this second loop starts.
    for (std::size_t i = kSpreadBegin; i < kSpreadEnd; ++i) out[i] = static_cast<float>(out[i] - average);
    // Unknown (no voiced frames) stays unknown, so it counts as the calibration mean.
    if (std::isfinite(descriptor[kPitchSpread])) out[kPitchSpread] = std::log(std::max(descriptor[kPitchSpread], kSpreadFloor));
    return out;
}

CrossRecordingDescriptor crossRecordingDescriptor(const VoiceStatistics& statistics) {
    CrossRecordingDescriptor out{};
    const auto descriptor = crossRecordingDescriptor(statistics.descriptor());
    const auto correlations = statistics.cepstralCorrelations();
    std::copy(descriptor.begin(), descriptor.end(), out.begin());
    // The correlations follow the descriptor directly; the calibration mean and transform are
    // indexed in this same order.
    std::copy(correlations.begin(), correlations.end(), out.begin() + kDescriptorSize);
    return out;
}

ScaledDescriptor scaledDescriptor(const VoiceStatistics& statistics) {
    return transformed<kCrossDescriptorSize, kCrossDimensions>(crossRecordingDescriptor(statistics), kDescriptorMean, kVoiceTransform);
}

RecordingDescriptor recordingDescriptor(const VoiceStatistics& statistics) {
    return transformed<kDescriptorSize, kVoiceDimensions>(statistics.descriptor(), kRecordingMean, kRecordingTransform);
}

std::vector<float> voiceEmbedding(const ScaledDescriptor& descriptor) {
    const auto& matrix = embeddingProjection();
    std::vector<float> embedding(kEmbeddingSize, 0.0f);
    double norm = 0.0;
    for (std::size_t row = 0; row < kEmbeddingSize; ++row) {
        double sum = 0.0;
        for (std::size_t c = 0; c < kCrossDimensions; ++c) sum += static_cast<double>(matrix[row * kCrossDimensions + c]) * descriptor[c];
        embedding[row] = static_cast<float>(sum);
        norm += sum * sum;
    }
    // The negated comparison also catches NaN, which fails every ordering test. Returning empty
    // here avoids dividing by a length of zero; callers must check for it.
    if (!(norm > 1e-20) || !std::isfinite(norm)) return {};
    const auto inverse = static_cast<float>(1.0 / std::sqrt(norm));
    for (float& value : embedding) value *= inverse;
    return embedding;
}

float cosineSimilarity(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return 0.0f;
    double dot = 0.0, normA = 0.0, normB = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        normA += static_cast<double>(a[i]) * a[i];
        normB += static_cast<double>(b[i]) * b[i];
    }
    const double denominator = std::sqrt(normA) * std::sqrt(normB);
    // Both lengths are divided out, so the inputs need not be normalised. A NaN in either vector
    // makes the denominator NaN, which fails the test and gives 0.
    return denominator > 0.0 ? static_cast<float>(dot / denominator) : 0.0f;
}

}  // namespace quorix
