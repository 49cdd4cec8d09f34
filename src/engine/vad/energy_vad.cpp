/*
 * Decides block by block whether a stream holds speech, from its energy alone. process() collects
 * samples in the state's pending buffer, hands complete blocks to isSpeech() and turns changes of
 * the answer into start and end events. The caller's state is copied, not changed, so the state in
 * the result has to be passed to the next call for the stream to go on.
 */
#include "engine/vad/energy_vad.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorix {

EnergyVad::EnergyVad(const VadOptions& options) : options_(options) {}

bool EnergyVad::isSpeech(std::span<const float> block, NoiseFloor& floor) {
    if (block.empty()) {
        return false;
    }
    float sum = 0.0f;
    for (float sample : block) {
        sum += sample * sample;
    }
    // Against the floor counts the sound above about 80 Hz (a one-pole high-pass that starts on the
    // block's first sample): hum, rumble and drift carry no speech but much of the energy.
    std::array<float, kStepSamples> above{};
    const std::span<float> voiced(above.data(), std::min(block.size(), above.size()));
    // Starting from the first sample makes the first output 0, so a constant offset gives silence
    // here instead of a step at the block's edge.
    float previous = block[0];
    float output = 0.0f;
    float voicedSum = 0.0f;
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        output = kHighPassPole * output + block[i] - previous;
        previous = block[i];
        voiced[i] = output;
        voicedSum += output * output;
    }
    // The floor learns the block before it is compared, so an even sound already counts as
    // background in its first block. With a floor of 0.00001 the block's power must exceed about
    // 0.00004.
    const float floorPower = floor.learn(voiced);
    const float voicedPower = voicedSum / static_cast<float>(voiced.size());
    static const float aboveFloor = std::pow(10.0f, kAboveFloorDb / 10.0f);
    return std::sqrt(sum / static_cast<float>(block.size())) > kSpeechRms && voicedPower > floorPower * aboveFloor;
}

VadState EnergyVad::makeState() const {
    VadState state;
    state.kind_ = VadState::Kind::Energy;
    state.pending_.reserve(kStepSamples);
    return state;
}

std::expected<VadResult, std::string> EnergyVad::process(const VadState& state, std::span<const float> samples) const {
    // The pending buffer must be shorter than a block, because the room left is computed as an
    // unsigned difference below.
    if (state.kind_ != VadState::Kind::Energy || state.pending_.size() >= static_cast<std::size_t>(kStepSamples)) {
        return std::unexpected(std::string("the stream state was not made by the energy detector"));
    }
    VadResult result{state, 0.0f, {}, {}};
    VadState& s = result.state;
    s.pending_.reserve(kStepSamples);
    std::size_t next = 0;
    while (next < samples.size()) {
        // With 4000 samples pending and 5000 new ones, this takes 96, then 4096, and leaves 808
        // pending for the next call.
        const std::size_t take = std::min(kStepSamples - s.pending_.size(), samples.size() - next);
        for (std::size_t i = 0; i < take; ++i) {
            const float sample = samples[next + i];
            // A single NaN or infinity would spoil the block's sums and the noise floor, which
            // expects finite samples.
            s.pending_.push_back(std::isfinite(sample) ? sample : 0.0f);
        }
        next += take;
        if (s.pending_.size() < static_cast<std::size_t>(kStepSamples)) {
            break;
        }
        const bool speech = isSpeech(s.pending_, s.noiseFloor_);
        s.pending_.clear();
        const std::int64_t stepStart = s.position_;
        s.position_ += kStepSamples;
        result.stepProbabilities.push_back(speech ? 1.0f : 0.0f);
        result.probability = std::max(result.probability, speech ? 1.0f : 0.0f);
        if (speech != s.hysteresis_.speaking) {
            s.hysteresis_.speaking = speech;
            // Both kinds of event carry the first sample of the block that changed the answer,
            // counted from the stream's start.
            result.events.push_back({speech ? VadEventKind::SpeechStart : VadEventKind::SpeechEnd, stepStart});
        }
    }
    return result;
}

}  // namespace quorix
