/*
 * Pools the features of the active frames of a stretch of audio and projects them into a voice
 * embedding. Samples go block by block through cleaning, optional added noise and feature
 * extraction, and one statistics object gathers the frames of all blocks. Embedding uses the
 * noise-levelled variant, so its input matches what is compared across recordings.
 */
#include "engine/diarization/voice_embedder.h"

#include "engine/diarization/hiss_floor.h"
#include "engine/diarization/voice_embedding.h"

#include <algorithm>
#include <cmath>

namespace quorix {
namespace {

// Long input is analysed in blocks so memory stays bounded.
constexpr std::size_t kBlockSamples = 60 * kDiarizationSampleRate;

}  // namespace

std::vector<float> sanitisedSamples(std::span<const float> samples) {
    std::vector<float> clean(samples.begin(), samples.end());
    for (float& value : clean) value = std::isfinite(value) ? std::clamp(value, -1e4f, 1e4f) : 0.0f;
    return clean;
}

VoiceEmbedder::VoiceEmbedder(DiarizationConfig config) : config_(config) {}

VoiceStatistics VoiceEmbedder::statistics(std::span<const float> samples) const { return pooledStatistics(samples, 0.0); }

VoiceStatistics VoiceEmbedder::comparableStatistics(std::span<const float> samples) const {
    // The noise amount is worked out once from the whole input, so every block gets the same
    // deviation.
    return pooledStatistics(samples, hissTopUp(samples));
}

VoiceStatistics VoiceEmbedder::pooledStatistics(std::span<const float> samples, double hiss) const {
    VoiceStatistics pooled;
    for (std::size_t start = 0; start < samples.size(); start += kBlockSamples) {
        auto block = sanitisedSamples(samples.subspan(start, std::min(kBlockSamples, samples.size() - start)));
        addHiss(block, start, hiss);
        const auto frames = features_.extract(block);
        // Each block sets its own threshold from its own frames.
        const float threshold = activeLevelThreshold(frames, 0, frames.size());
        for (const auto& frame : frames) {
            if (frame.levelDb >= threshold) pooled.add(frame);
        }
    }
    return pooled;
}

std::optional<std::vector<float>> VoiceEmbedder::embed(std::span<const float> samples) const {
    const auto pooled = comparableStatistics(samples);
    // At least one active frame is required even when the configured minimum is 0 or negative.
    if (pooled.frames() < std::max(1, config_.minActiveFrames)) return std::nullopt;
    auto embedding = voiceEmbedding(scaledDescriptor(pooled));
    if (embedding.empty()) return std::nullopt;
    return embedding;
}

}  // namespace quorix
