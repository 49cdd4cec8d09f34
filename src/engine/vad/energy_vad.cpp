#include "engine/vad/energy_vad.h"

#include <algorithm>
#include <cmath>

namespace quorix {

EnergyVad::EnergyVad(const VadOptions& options) : options_(options) {}

bool EnergyVad::isSpeech(std::span<const float> block) {
    if (block.empty()) {
        return false;
    }
    float sum = 0.0f;
    for (float sample : block) {
        sum += sample * sample;
    }
    const float rms = std::sqrt(sum / static_cast<float>(block.size()));
    return rms > kSpeechRms;
}

VadState EnergyVad::makeState() const {
    VadState state;
    state.kind_ = VadState::Kind::Energy;
    state.pending_.reserve(kStepSamples);
    return state;
}

std::expected<VadResult, std::string> EnergyVad::process(const VadState& state, std::span<const float> samples) const {
    if (state.kind_ != VadState::Kind::Energy || state.pending_.size() >= static_cast<std::size_t>(kStepSamples)) {
        return std::unexpected(std::string("the stream state was not made by the energy detector"));
    }
    VadResult result{state, 0.0f, {}, {}};
    VadState& s = result.state;
    s.pending_.reserve(kStepSamples);
    std::size_t next = 0;
    while (next < samples.size()) {
        const std::size_t take = std::min(kStepSamples - s.pending_.size(), samples.size() - next);
        for (std::size_t i = 0; i < take; ++i) {
            const float sample = samples[next + i];
            s.pending_.push_back(std::isfinite(sample) ? sample : 0.0f);
        }
        next += take;
        if (s.pending_.size() < static_cast<std::size_t>(kStepSamples)) {
            break;
        }
        const bool speech = isSpeech(s.pending_);
        s.pending_.clear();
        const std::int64_t stepStart = s.position_;
        s.position_ += kStepSamples;
        result.stepProbabilities.push_back(speech ? 1.0f : 0.0f);
        result.probability = std::max(result.probability, speech ? 1.0f : 0.0f);
        if (speech != s.hysteresis_.speaking) {
            s.hysteresis_.speaking = speech;
            result.events.push_back({speech ? VadEventKind::SpeechStart : VadEventKind::SpeechEnd, stepStart});
        }
    }
    return result;
}

}  // namespace quorix
