#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <span>
#include <vector>

namespace quorix::voiceprint {

// The number of values of every voice embedding.
inline constexpr int kEmbeddingDimension = 256;

// The floats of a stored block (raw little-endian 32-bit floats, no header): floor(size / 4)
// values; a trailing partial value is ignored and fewer than 4 bytes give none. Nothing is checked.
std::vector<float> readFloats(const QByteArray& bytes);

// Exactly `dimension` values (a dimension above 0), every one finite, not all zero.
bool isValidVector(std::span<const float> values, int dimension = kEmbeddingDimension);

// The vector divided by its Euclidean norm (sums in single precision), or nothing when the sum of
// squares is not finite or not above 0.
std::optional<std::vector<float>> l2Normalized(std::span<const float> values);

// A stored sample as a unit vector, when its bytes form a valid vector that can be normalised.
std::optional<std::vector<float>> normalizedSample(const QByteArray& bytes);

// Dot product over the product of the norms; 0 when `a` is empty, the lengths differ or the
// product of the norms is not above 0.
float cosineSimilarity(std::span<const float> a, std::span<const float> b);

// How close a voice is to one speaker's stored samples.
struct VoiceProfileScore {
    float centroidScore = 0;  // cosine with the normalised mean of the normalised samples
    float supportScore = 0;   // mean cosine with each normalised sample
    int sampleCount = 0;      // valid samples that took part

    // The score that ranks candidates: the smaller of the two.
    float score() const { return centroidScore < supportScore ? centroidScore : supportScore; }
    bool operator==(const VoiceProfileScore&) const = default;
};

// The query against one speaker's stored samples; nothing when the query is not a valid vector of
// `dimension` values or no sample is usable.
std::optional<VoiceProfileScore> profileScore(std::span<const float> query, const QList<QByteArray>& samples,
                                              int dimension = kEmbeddingDimension);

// A speaker's samples after adding one confirmed voice sample.
struct VoiceSampleSet {
    QList<QByteArray> embeddings;  // unit vectors, oldest first, at most kMaxSamples
    QByteArray averageEmbedding;   // their element-wise mean, not normalised again
};

inline constexpr int kMaxSamples = 20;
// A candidate at least this close (cosine) to a kept sample is a duplicate.
inline constexpr float kDuplicateSimilarity = 0.999f;

// The sample rule: the candidate is normalised; stored blocks that are not valid vectors are
// dropped and the rest normalised; a candidate within kDuplicateSimilarity of a kept sample is
// refused; otherwise it is appended and the oldest samples beyond kMaxSamples roll off. Nothing
// when the candidate cannot be normalised or is a duplicate.
std::optional<VoiceSampleSet> withAddedSample(const QList<QByteArray>& stored, std::span<const float> candidate);

}  // namespace quorix::voiceprint
