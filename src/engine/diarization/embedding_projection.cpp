/*
 * Builds a matrix with orthonormal columns from seeded pseudo-random Gaussian values on the first
 * embeddingProjection() call, working in double precision and storing floats, and returns that
 * same matrix from then on.
 */
#include "engine/diarization/embedding_projection.h"

#include "engine/diarization/voice_embedding.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace quorix {
namespace {

constexpr std::uint64_t kSeed = 0x5155'4F52'4958'0001ULL;

// SplitMix64; the unsigned wraparound is intended.
std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double nextGaussian(std::uint64_t& state) {
    // Adding 1 to the 53-bit draw puts u1 in (0, 1], so the logarithm never sees zero.
    const double u1 = (static_cast<double>(nextRandom(state) >> 11) + 1.0) * 0x1.0p-53;
    const double u2 = static_cast<double>(nextRandom(state) >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

std::vector<float> generate() {
    std::uint64_t state = kSeed;
    std::vector<std::vector<double>> columns(kCrossDimensions, std::vector<double>(kEmbeddingSize));
    for (auto& column : columns) {
        for (double& value : column) value = nextGaussian(state);
    }
    // Gram-Schmidt, twice for accuracy.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        for (int pass = 0; pass < 2; ++pass) {
            // Earlier columns already have unit length, so the dot product alone is the amount to
            // subtract.
            for (std::size_t p = 0; p < c; ++p) {
                double dot = 0.0;
                for (std::size_t i = 0; i < kEmbeddingSize; ++i) dot += columns[c][i] * columns[p][i];
                for (std::size_t i = 0; i < kEmbeddingSize; ++i) columns[c][i] -= dot * columns[p][i];
            }
        }
        // Needs kCrossDimensions no larger than kEmbeddingSize; a further column would have only
        // rounding error left to normalise.
        double norm = 0.0;
        for (double value : columns[c]) norm += value * value;
        norm = std::sqrt(norm);
        for (double& value : columns[c]) value /= norm;
    }
    std::vector<float> matrix(kEmbeddingSize * kCrossDimensions);
    for (std::size_t row = 0; row < kEmbeddingSize; ++row) {
        // Row-major: the entries of one row lie together.
        for (std::size_t c = 0; c < kCrossDimensions; ++c) matrix[row * kCrossDimensions + c] = static_cast<float>(columns[c][row]);
    }
    return matrix;
}

}  // namespace

const std::vector<float>& embeddingProjection() {
    // Initialised once, even when threads make the first call together.
    static const std::vector<float> matrix = generate();
    return matrix;
}

}  // namespace quorix
