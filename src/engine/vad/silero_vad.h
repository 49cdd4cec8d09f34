#pragma once

#include "engine/vad/vad_model_error.h"
#include "engine/vad/voice_detector.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

namespace quorix {

struct SileroModel;

// The trained voice-activity network: 512-sample steps at 16 kHz, each seeing the last 64 samples of
// the step before it, with an LSTM state carried through the stream. Events follow SpeechHysteresis.
class SileroVad final : public VoiceDetector {
public:
    static constexpr int kStepSamples = 512;

    // Loads and checks the model file; nothing of a refused file is used.
    [[nodiscard]] static std::expected<std::unique_ptr<SileroVad>, VadModelError> load(
        const std::filesystem::path& modelFile, const VadOptions& options = VadOptions::defaults());
    [[nodiscard]] static std::expected<std::unique_ptr<SileroVad>, VadModelError> fromBytes(
        std::span<const std::byte> modelBytes, const VadOptions& options = VadOptions::defaults());

    ~SileroVad() override;

    VadState makeState() const override;
    [[nodiscard]] std::expected<VadResult, std::string> process(const VadState& state,
                                                  std::span<const float> samples) const override;
    int stepSamples() const override { return kStepSamples; }
    const VadOptions& options() const override { return options_; }

    // The model version recorded in the file, "major.minor.patch".
    std::string modelVersion() const;

private:
    SileroVad(std::shared_ptr<const SileroModel> model, const VadOptions& options);

    std::shared_ptr<const SileroModel> model_;
    VadOptions options_;
};

}  // namespace quorix
