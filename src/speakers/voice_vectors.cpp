/*
 * Turns stored embedding bytes into float vectors and does the arithmetic of voice matching on
 * them. Samples are scaled to length 1 before they are averaged, so each counts by its direction
 * and not by its size. profileScore() measures a query against a speaker's samples, while
 * withAddedSample() builds the next sample list and its average. Unusable stored samples are
 * passed over in both, not treated as errors.
 */
#include "speakers/voice_vectors.h"

#include "model/voice_embedding.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace quorix::voiceprint {
namespace {

// Runs over the length of `a`, so `b` must be at least as long; callers see to that.
float dot(std::span<const float> a, std::span<const float> b) {
    float sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

// Reads little-endian on any machine and drops an incomplete value at the end: 10 bytes give two
// floats.
std::vector<float> readFloats(const QByteArray& bytes) {
    const auto count = static_cast<size_t>(bytes.size() / 4);
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) {
        const quint32 bits = qFromLittleEndian<quint32>(bytes.constData() + i * 4);
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return values;
}

// An all-zero vector is refused because it has no direction to compare.
bool isValidVector(std::span<const float> values, int dimension) {
    if (dimension <= 0 || values.size() != static_cast<size_t>(dimension)) return false;
    bool anyNonZero = false;
    for (float value : values) {
        if (!std::isfinite(value)) return false;
        anyNonZero = anyNonZero || value != 0.0f;
    }
    return anyNonZero;
}

std::optional<std::vector<float>> l2Normalized(std::span<const float> values) {
    const float sumOfSquares = dot(values, values);
    // Finite values can still fail here: 1e20 squared exceeds the range of a float and becomes
    // infinite, and 1e-30 squared becomes 0.
    if (!std::isfinite(sumOfSquares) || !(sumOfSquares > 0.0f)) return std::nullopt;
    const float norm = std::sqrt(sumOfSquares);
    std::vector<float> out(values.begin(), values.end());
    for (float& value : out) value /= norm;
    return out;
}

std::optional<std::vector<float>> normalizedSample(const QByteArray& bytes) {
    const std::vector<float> values = readFloats(bytes);
    if (!isValidVector(values)) return std::nullopt;
    return l2Normalized(values);
}

float cosineSimilarity(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return 0.0f;
    const float normProduct = std::sqrt(dot(a, a)) * std::sqrt(dot(b, b));
    // Written as a negation so that a NaN product also gives 0.
    if (!(normProduct > 0.0f)) return 0.0f;
    return dot(a, b) / normProduct;
}

// Gives two measures: the query's similarity to the samples' average direction, and its mean
// similarity to the single samples. In two dimensions, query (1, 0) with samples (1, 0) and (0, 1)
// has the centroid (0.5, 0.5), so the first is about 0.707 and the second (1 + 0) / 2 = 0.5.
std::optional<VoiceProfileScore> profileScore(std::span<const float> query, const QList<QByteArray>& samples,
                                              int dimension) {
    if (!isValidVector(query, dimension)) return std::nullopt;
    // One pass per sample with one buffer; the arithmetic is that of normalizedSample and
    // cosineSimilarity, in the same order, so the scores are the same to the last bit.
    const auto size = static_cast<size_t>(dimension);
    const float queryNorm = std::sqrt(dot(query, query));
    std::vector<float> unit(size);
    std::vector<float> centroid(size, 0.0f);
    float support = 0;
    int kept = 0;
    for (const QByteArray& sample : samples) {
        // `unit` is reused for each sample, so only samples that fill it completely may go on.
        if (sample.size() / 4 != static_cast<qsizetype>(size)) continue;
        bool usable = true;
        bool anyNonZero = false;
        for (size_t i = 0; i < size && usable; ++i) {
            const quint32 bits = qFromLittleEndian<quint32>(sample.constData() + i * 4);
            std::memcpy(&unit[i], &bits, sizeof bits);
            usable = std::isfinite(unit[i]);
            anyNonZero = anyNonZero || unit[i] != 0.0f;
        }
        if (!usable || !anyNonZero) continue;
        const float sumOfSquares = dot(unit, unit);
        if (!std::isfinite(sumOfSquares) || !(sumOfSquares > 0.0f)) continue;
        const float norm = std::sqrt(sumOfSquares);
        for (float& value : unit) value /= norm;
        for (size_t i = 0; i < size; ++i) centroid[i] += unit[i];
        const float normProduct = queryNorm * std::sqrt(dot(unit, unit));
        if (normProduct > 0.0f) support += dot(query, unit) / normProduct;
        ++kept;
    }
    if (kept == 0) return std::nullopt;
    const auto n = static_cast<float>(kept);
    for (float& value : centroid) value /= n;
    const auto unitCentroid = l2Normalized(centroid);
    // Samples pointing in opposite directions can cancel out to a zero centroid; then there is no
    // score although samples were kept.
    if (!unitCentroid) return std::nullopt;
    return VoiceProfileScore{cosineSimilarity(query, *unitCentroid), support / n, kept};
}

// An empty result means that nothing is to be added, either because the candidate cannot be
// normalized or because it is too close to a stored sample.
std::optional<VoiceSampleSet> withAddedSample(const QList<QByteArray>& stored, std::span<const float> candidate) {
    auto unit = l2Normalized(candidate);
    if (!unit) return std::nullopt;
    std::vector<std::vector<float>> kept;
    for (const QByteArray& block : stored) {
        // Unusable blocks are left out, so they are also gone from the returned set.
        if (auto sample = normalizedSample(block)) kept.push_back(std::move(*sample));
    }
    for (const auto& sample : kept) {
        // Compared with every usable sample, even the oldest one that the limit below would drop.
        if (sample.size() == unit->size() && !sample.empty() && cosineSimilarity(*unit, sample) >= kDuplicateSimilarity) {
            return std::nullopt;
        }
    }
    kept.push_back(std::move(*unit));
    if (kept.size() > static_cast<size_t>(kMaxSamples)) {
        // The newest sample stands last, so the surplus is taken from the front.
        kept.erase(kept.begin(), kept.end() - kMaxSamples);
    }
    VoiceSampleSet set;
    std::vector<float> sum(static_cast<size_t>(kEmbeddingDimension), 0.0f);
    for (const auto& sample : kept) {
        set.embeddings.append(encodeEmbedding(sample));
        for (size_t i = 0; i < sum.size() && i < sample.size(); ++i) sum[i] += sample[i];
    }
    const auto n = static_cast<float>(kept.size());
    for (float& value : sum) value /= n;
    // The mean is stored as it is, not scaled back to length 1; the more the samples differ, the
    // shorter it gets.
    set.averageEmbedding = encodeEmbedding(sum);
    return set;
}

}  // namespace quorix::voiceprint
