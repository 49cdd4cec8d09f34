#pragma once

#include "engine/vad/voice_detector.h"

#include <span>

namespace quorix {

// The energy test that stands in while no trained detector is loaded: a block of audio is speech
// when its root mean square is above kSpeechRms.
class EnergyVad final : public VoiceDetector {
public:
    static constexpr int kStepSamples = 4096;
    static constexpr float kSpeechRms = 0.005f;

    explicit EnergyVad(const VadOptions& options = VadOptions::defaults());

    // The decision for one block: the square root of the sum of the squared samples (32-bit float,
    // summed in sample order) divided by the sample count, strictly above kSpeechRms. Empty is silence.
    static bool isSpeech(std::span<const float> block);

    VadState makeState() const override;
    // Each complete block of kStepSamples is judged by isSpeech(); speech starts at the first speech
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
