#pragma once

#include "engine/diarization/diarization_config.h"
#include "engine/diarization/voice_feature_extractor.h"
#include "engine/diarization/voice_statistics.h"

#include <optional>
#include <span>
#include <vector>

namespace quorix {

// Turns one stretch of a single voice (16 kHz mono, typically 2-10 s) into one 256-value voice
// embedding, in the same space as the diarizer's segment embeddings. Thread-safe.
class VoiceEmbedder {
public:
    explicit VoiceEmbedder(DiarizationConfig config = {});

    // The embedding (256 finite values, unit length), or nothing when the samples hold too little
    // speech (empty, silent, or fewer active frames than configured). Non-finite samples count as
    // silence.
    std::optional<std::vector<float>> embed(std::span<const float> samples) const;

    // The pooled statistics of the active frames of the samples, as voices within one recording
    // are compared.
    VoiceStatistics statistics(std::span<const float> samples) const;

    // The same for comparing voices across recordings: read from the samples brought up to the
    // hiss floor (hiss_floor.h), so a clean and a hissing recording of one voice read alike.
    VoiceStatistics comparableStatistics(std::span<const float> samples) const;

private:
    // The statistics with white noise of the given deviation added (hiss_floor.h's addHiss).
    VoiceStatistics pooledStatistics(std::span<const float> samples, double hiss) const;

    DiarizationConfig config_;
    VoiceFeatureExtractor features_;
};

// A copy of the samples with every non-finite value replaced by 0 and values clamped to +-1e4.
std::vector<float> sanitisedSamples(std::span<const float> samples);

}  // namespace quorix
