#pragma once

#include "engine/vad/noise_floor.h"
#include "engine/vad/voice_detector.h"

#include <span>

namespace quorix {

// The energy test that stands in while no trained detector is loaded: a block of audio is speech
// when its root mean square is above kSpeechRms and it stands at least kAboveFloorDb above the
// stream's noise floor, so a steady background (a fan, a hiss, a hum) is not taken for speech.
class EnergyVad final : public VoiceDetector {
public:
    static constexpr int kStepSamples = 4096;
    static constexpr float kSpeechRms = 0.005f;
    static constexpr float kAboveFloorDb = 6.0f;
    static constexpr float kHighPassPole = 0.97f;  // corner near 80 Hz at 16 kHz

    explicit EnergyVad(const VadOptions& options = VadOptions::defaults());

    // The decision for one block (at most kStepSamples) of a stream whose background `floor` has
    // learnt so far: its root mean square (the square root of the sum of the squared samples, 32-bit
    // float, summed in sample order, divided by the sample count) must be strictly above kSpeechRms,
    // and the mean square of its sound above about 80 Hz kAboveFloorDb above the floor, which takes
    // in that sound first. Empty is silence.
    static bool isSpeech(std::span<const float> block, NoiseFloor& floor);

    VadState makeState() const override;
    // Each complete block of kStepSamples is judged by isSpeech() against the stream's floor; speech starts at the first speech
    // block after silence and ends at the first silent block after speech, with no hold-over. The step
    // probability is 1 for a speech block and 0 otherwise.
    [[nodiscard]] std::expected<VadResult, std::string> process(const VadState& state,
                                                  std::span<const float> samples) const override;
    int stepSamples() const override { return kStepSamples; }
    const VadOptions& options() const override { return options_; }

private:
    VadOptions options_;
};

}  // namespace quorix
