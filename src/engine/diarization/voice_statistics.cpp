/*
 * Turns voice frames into running sums, and the sums into the numbers that describe a voice. add()
 * enters a frame into sums_ and products_; += and -= combine whole sets of these sums, while
 * pool() also records what each part contributes by itself. descriptor() and
 * cepstralCorrelations() read the sums through partTerms() and productPartTerms(), which hide
 * whether anything was pooled. The two activeLevelThreshold() functions stand apart and derive a
 * loudness limit from frame levels.
 */
#include "engine/diarization/voice_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quorix {
namespace {

// Offsets into sums_, where c1 sits at position 0 of a 19-value block: frame count at 0, sums at
// 1, squares at 20, voiced count at 39, voiced sums at 40, pitch sum at 59 and pitch squares at
// 60. These 61 slots must agree with kSize, and frames() reads slot 0 directly.
constexpr std::size_t kDims = kCepstra - 1;
constexpr std::size_t kCount = 0;
constexpr std::size_t kSum = 1;
constexpr std::size_t kSquares = kSum + kDims;
constexpr std::size_t kVoiced = kSquares + kDims;
constexpr std::size_t kVoicedSum = kVoiced + 1;
constexpr std::size_t kPitch = kVoicedSum + kDims;
constexpr std::size_t kPitchSquares = kPitch + 1;
constexpr int kMinVoicedFrames = 5;

}  // namespace

void VoiceStatistics::add(const VoiceFrame& frame) {
    sums_[kCount] += 1.0;
    for (std::size_t k = 0; k < kDims; ++k) {
        const double c = frame.cepstrum[k + 1];
        sums_[kSum + k] += c;
        sums_[kSquares + k] += c * c;
    }
    // Pairs run (c1,c2), (c1,c3) and so on; productPartTerms() and cepstralCorrelations() walk
    // them in this same order, so the three loops must change together.
    std::size_t pair = 0;
    for (std::size_t i = 0; i < kDims; ++i) {
        const double ci = frame.cepstrum[i + 1];
        for (std::size_t j = i + 1; j < kDims; ++j) products_[pair++] += ci * frame.cepstrum[j + 1];
    }
    // An unvoiced frame has entered the sums above but not these, so the voiced sums need their
    // own count as divisor.
    if (frame.logPitch > 0.0f) {
        sums_[kVoiced] += 1.0;
        for (std::size_t k = 0; k < kDims; ++k) sums_[kVoicedSum + k] += frame.cepstrum[k + 1];
        sums_[kPitch] += frame.logPitch;
        sums_[kPitchSquares] += static_cast<double>(frame.logPitch) * frame.logPitch;
    }
}

VoiceStatistics& VoiceStatistics::operator+=(const VoiceStatistics& other) {
    // Frame sums only: the parts of a pool are not tracked through plain sums.
    for (std::size_t i = 0; i < kSize; ++i) sums_[i] += other.sums_[i];
    for (std::size_t i = 0; i < kCepstralPairs; ++i) products_[i] += other.products_[i];
    return *this;
}

VoiceStatistics& VoiceStatistics::operator-=(const VoiceStatistics& other) {
    for (std::size_t i = 0; i < kSize; ++i) sums_[i] -= other.sums_[i];
    for (std::size_t i = 0; i < kCepstralPairs; ++i) products_[i] -= other.products_[i];
    return *this;
}

// Gives what must come off the sum of squares to leave the spread within the parts. One part
// holding 1 and 3 has the term 4 * 4 / 2 = 8, and (10 - 8) / 2 is a variance of 1. Pooling 11 and
// 13 adds 288, and (300 - 296) / 4 is still 1, where plain sums would give (300 - 784 / 4) / 4 =
// 26.
std::array<double, kDims + 1> VoiceStatistics::partTerms() const {
    if (pooled_) return partTerms_;
    std::array<double, kDims + 1> terms{};
    const double n = sums_[kCount];
    const double voiced = sums_[kVoiced];
    for (std::size_t k = 0; k < kDims; ++k) terms[k] = n > 0.0 ? sums_[kSum + k] * sums_[kSum + k] / n : 0.0;
    terms[kDims] = voiced > 0.0 ? sums_[kPitch] * sums_[kPitch] / voiced : 0.0;
    return terms;
}

std::array<double, kCepstralPairs> VoiceStatistics::productPartTerms() const {
    std::array<double, kCepstralPairs> terms{};
    if (pooled_) {
        std::copy(productPartTerms_.begin(), productPartTerms_.end(), terms.begin());
        return terms;
    }
    const double n = sums_[kCount];
    if (n <= 0.0) return terms;
    std::size_t pair = 0;
    for (std::size_t i = 0; i < kDims; ++i) {
        for (std::size_t j = i + 1; j < kDims; ++j) terms[pair++] = sums_[kSum + i] * sums_[kSum + j] / n;
    }
    return terms;
}

void VoiceStatistics::pool(const VoiceStatistics& part) {
    const auto added = part.partTerms();
    const auto addedProducts = part.productPartTerms();
    // This object's own terms must be taken before pooled_ is set and before its sums grow: up to
    // then a first call computes them from the sums as a single part, afterwards they come from
    // the stored arrays.
    partTerms_ = partTerms();
    const auto own = productPartTerms();
    productPartTerms_.assign(own.begin(), own.end());
    pooled_ = true;
    for (std::size_t i = 0; i < kSize; ++i) sums_[i] += part.sums_[i];
    for (std::size_t i = 0; i < kCepstralPairs; ++i) products_[i] += part.products_[i];
    for (std::size_t i = 0; i < added.size(); ++i) partTerms_[i] += added[i];
    for (std::size_t i = 0; i < kCepstralPairs; ++i) productPartTerms_[i] += addedProducts[i];
}

int VoiceStatistics::voicedFrames() const { return static_cast<int>(sums_[kVoiced] + 0.5); }

std::array<float, kDescriptorSize> VoiceStatistics::descriptor() const {
    std::array<float, kDescriptorSize> out{};
    // With no frames, dividing by 1 gives zeros instead of 0 / 0.
    const double n = std::max(1.0, sums_[kCount]);
    const double voiced = sums_[kVoiced];
    const auto terms = partTerms();
    for (std::size_t k = 0; k < kDims; ++k) {
        const double mean = sums_[kSum + k] / n;
        out[k] = static_cast<float>(mean);
        // Rounding can push a spread of nothing slightly below zero, which would make the root
        // NaN.
        out[kDims + k] = static_cast<float>(std::sqrt(std::max(0.0, (sums_[kSquares + k] - terms[k]) / n)));
        out[2 * kDims + k] = static_cast<float>(voiced >= kMinVoicedFrames ? sums_[kVoicedSum + k] / voiced : mean);
    }
    constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();
    if (voiced >= kMinVoicedFrames) {
        const double pitch = sums_[kPitch] / voiced;
        out[3 * kDims] = static_cast<float>(pitch);
        out[3 * kDims + 1] = static_cast<float>(std::sqrt(std::max(0.0, (sums_[kPitchSquares] - terms[kDims]) / voiced)));
    } else {
        out[3 * kDims] = kUnknown;
        out[3 * kDims + 1] = kUnknown;
    }
    out[3 * kDims + 2] = static_cast<float>(voiced / n);
    return out;
}

std::array<float, kCepstralPairs> VoiceStatistics::cepstralCorrelations() const {
    constexpr double kLargest = 0.999;
    std::array<float, kCepstralPairs> out{};
    const auto terms = partTerms();
    const auto productTerms = productPartTerms();
    // Within-part variances (times the frame count, which cancels).
    std::array<double, kDims> variance{};
    for (std::size_t k = 0; k < kDims; ++k) variance[k] = sums_[kSquares + k] - terms[k];
    std::size_t pair = 0;
    for (std::size_t i = 0; i < kDims; ++i) {
        for (std::size_t j = i + 1; j < kDims; ++j, ++pair) {
            const double scale = variance[i] * variance[j];
            // Written as a negation so that a NaN scale is skipped too. The loop header still
            // advances pair, so a skipped pair keeps its slot and its 0.
            if (!(scale > 1e-12) || !std::isfinite(scale)) continue;
            // Clipping keeps the result finite: atanh(0.999) is about 3.8, while atanh(1) is
            // infinite.
            const double r = std::clamp((products_[pair] - productTerms[pair]) / std::sqrt(scale), -kLargest, kLargest);
            out[pair] = static_cast<float>(std::atanh(r));
        }
    }
    return out;
}

float activeLevelThreshold(const std::vector<VoiceFrame>& frames, std::size_t begin, std::size_t end) {
    std::vector<float> levels;
    levels.reserve(end > begin ? end - begin : 0);
    for (std::size_t i = begin; i < end; ++i) levels.push_back(frames[i].levelDb);
    return activeLevelThreshold(std::move(levels));
}

float activeLevelThreshold(std::vector<float> levels) {
    constexpr float kFloorDb = -60.0f;
    constexpr float kBelowLoudDb = 30.0f;
    constexpr float kAboveNoiseDb = 6.0f;
    constexpr float kAboveNoiseMaxDb = 10.0f;
    if (levels.empty()) return kFloorDb;
    const auto at = [&](double fraction) {
        // The index is rounded down: 11 levels give 9 for the loud part and 0 for the quiet part.
        const auto index = static_cast<std::size_t>(fraction * static_cast<double>(levels.size() - 1));
        std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(index), levels.end());
        return levels[index];
    };
    // With loud at -20 and noise at -70 the limit is -50, set by the loud part. In steady noise at
    // -35 it is min(-29, -30) = -30, set by the noise.
    const float loud = at(0.95);
    const float noise = at(0.05);
    // In steady noise the quiet frames hold noise, not voice: only frames clearly above it count,
    // but never so few that the loud part alone is left.
    return std::max(kFloorDb, std::max(loud - kBelowLoudDb, std::min(noise + kAboveNoiseDb, loud - kAboveNoiseMaxDb)));
}

}  // namespace quorix
