#pragma once

#include "engine/diarization/voice_feature_extractor.h"

#include <array>
#include <vector>

namespace quorix {

// The number of values of a voice descriptor (see VoiceStatistics::descriptor).
inline constexpr std::size_t kDescriptorSize = 60;
// The number of dimensions voices are compared in within one recording (see voice_embedding.h).
inline constexpr std::size_t kVoiceDimensions = 24;
// The number of pairs of the cepstra c1..c19 (see VoiceStatistics::cepstralCorrelations).
inline constexpr std::size_t kCepstralPairs = (kCepstra - 1) * (kCepstra - 2) / 2;
// The number of values voices are described by across recordings: the descriptor and the
// correlations of the cepstra (see crossRecordingDescriptor), and the number of dimensions they are
// compared in there.
inline constexpr std::size_t kCrossDescriptorSize = kDescriptorSize + kCepstralPairs;
inline constexpr std::size_t kCrossDimensions = 36;

// Running sums over the active frames of some speech, from which a voice descriptor is computed.
// Sums add and subtract, so the voice of a sliding window costs nothing to form; pooling keeps the
// spreads those of the parts, so a cluster of many stretches describes a voice the way one
// stretch does (the content that differs between stretches does not widen it).
class VoiceStatistics {
public:
    void add(const VoiceFrame& frame);
    // Frame sums as if the other's frames were added one by one (and taken away again).
    VoiceStatistics& operator+=(const VoiceStatistics& other);
    VoiceStatistics& operator-=(const VoiceStatistics& other);
    // Adds another stretch as a separate part: spreads are measured within each part.
    void pool(const VoiceStatistics& part);

    int frames() const { return static_cast<int>(sums_[0] + 0.5); }
    int voicedFrames() const;

    // Mean and spread of the cepstra c1..c19 over all active frames, mean cepstra over voiced frames,
    // mean and spread of log pitch (NaN when too few frames are voiced) and the voiced share.
    std::array<float, kDescriptorSize> descriptor() const;

    // How the cepstra c1..c19 go together over the active frames: for each pair (c1,c2), (c1,c3) …
    // (c18,c19) their correlation, measured within each pooled part like the spreads, as Fisher's z
    // (the inverse hyperbolic tangent, correlations clipped to +-0.999). A room, a microphone or a
    // level change shifts or scales each cepstrum; it does not change how they co-vary, which is a
    // voice's shape. 0 for a pair when either cepstrum has no spread.
    std::array<float, kCepstralPairs> cepstralCorrelations() const;

private:
    static constexpr std::size_t kDims = kCepstra - 1;
    static constexpr std::size_t kSize = 1 + 2 * kDims + 1 + kDims + 2;
    // Per value whose spread is described: the sum over parts of (part sum)^2 / (part count).
    std::array<double, kDims + 1> partTerms() const;
    // The same for each pair of cepstra: the sum over parts of (part sum of one)(part sum of the other) / (part count).
    std::array<double, kCepstralPairs> productPartTerms() const;

    std::array<double, kSize> sums_{};
    std::array<double, kCepstralPairs> products_{};  // sums of c_i c_j over the frames, i < j
    std::array<double, kDims + 1> partTerms_{};
    // Filled only once pooled (most statistics, a span's or a window's, never are).
    std::vector<double> productPartTerms_;
    bool pooled_ = false;
};

// Frames at or above this level count as active speech: within 30 dB of the loud part (95th
// percentile) of the given frames, 6 dB above their quiet part (5th percentile, the noise floor
// when there is steady noise; never more than 10 dB under the loud part) and above -60 dB full scale.
float activeLevelThreshold(const std::vector<VoiceFrame>& frames, std::size_t begin, std::size_t end);
// The same rule on the frames' levels alone (dB full scale, in any order).
float activeLevelThreshold(std::vector<float> levels);

}  // namespace quorix
