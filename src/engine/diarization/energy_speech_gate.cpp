/*
 * Turns samples into one level in decibels per frame, marks each frame as speech or not, and
 * leaves turning those marks into regions to regionsFromSpeechFrames. The noise floor comes from
 * the whole recording, the loud level from each block, so the threshold can change from block to
 * block. The detector keeps no state between calls beyond its two durations.
 */
#include "engine/diarization/energy_speech_gate.h"

#include <algorithm>
#include <cmath>

namespace quorix {
namespace {

constexpr std::size_t kFrame = 160;            // 10 ms at 16 kHz
constexpr std::size_t kBlockFrames = 3000;     // loudness is judged per 30 s
constexpr float kAbsoluteFloorDb = -60.0f;     // nothing quieter is speech
constexpr float kAboveNoiseDb = 12.0f;
constexpr float kBelowLoudDb = 25.0f;
constexpr std::size_t kPadFrames = 5;          // onsets and endings are soft

// Takes its own copy because nth_element reorders the values, while the caller still needs its
// levels in time order. The index rounds down: 3000 values at 0.95 give index 2849.
float percentile(std::vector<float> values, double fraction) {
    if (values.empty()) return kAbsoluteFloorDb;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

}  // namespace

EnergySpeechGate::EnergySpeechGate(double minSpeechSeconds, double minSilenceSeconds)
    : minSpeechSeconds_(minSpeechSeconds), minSilenceSeconds_(minSilenceSeconds) {}

std::vector<SpeechRegion> EnergySpeechGate::detect(std::span<const float> samples, std::stop_token) const {
    // Samples after the last whole frame get no level, and input shorter than one frame gives no
    // regions.
    const std::size_t frames = samples.size() / kFrame;
    if (frames == 0) return {};
    std::vector<float> levels(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        double energy = 0.0;
        for (std::size_t i = 0; i < kFrame; ++i) {
            const double v = samples[f * kFrame + i];
            energy += v * v;
        }
        // Non-finite samples make a frame that is not speech.
        levels[f] = std::isfinite(energy) ? static_cast<float>(10.0 * std::log10(energy / kFrame + 1e-12)) : -120.0f;
    }

    const float noiseFloor = percentile(levels, 0.05);
    std::vector<bool> speech(frames, false);
    for (std::size_t block = 0; block < frames; block += kBlockFrames) {
        const std::size_t end = std::min(frames, block + kBlockFrames);
        const std::vector<float> part(levels.begin() + static_cast<std::ptrdiff_t>(block),
                                      levels.begin() + static_cast<std::ptrdiff_t>(end));
        const float loud = percentile(part, 0.95);
        // The lower candidate wins, so steady loud speech that lifts the noise floor still passes:
        // noise -30 and loud -25 give min(-18, -50) = -50.
        const float threshold = std::max(kAbsoluteFloorDb, std::min(noiseFloor + kAboveNoiseDb, loud - kBelowLoudDb));
        for (std::size_t f = block; f < end; ++f) speech[f] = levels[f] >= threshold;
    }

    return regionsFromSpeechFrames(speech, kFrame, kPadFrames, minSpeechSeconds_, minSilenceSeconds_, samples.size());
}

}  // namespace quorix
