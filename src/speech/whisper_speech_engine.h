#pragma once

#include "speech/speech_engine.h"

#include <QObject>
#include <QString>

#include <memory>

namespace quorix {

namespace whisper {
class WhisperModel;
}

// The on-device Whisper engine (engine/whisper) behind the SpeechEngine interface. One instance
// runs one transcription at a time with its own compute context; instances made from the same model
// file share the loaded weights.
class WhisperSpeechEngine final : public SpeechEngine {
public:
    explicit WhisperSpeechEngine(std::shared_ptr<const whisper::WhisperModel> model);
    ~WhisperSpeechEngine() override;

    const SpeechTokenizer* tokenizer() const override;
    std::expected<std::vector<SpeechResult>, SpeechEngineError> transcribe(
        std::span<const float> samples, const std::optional<SpeechDecodingOptions>& options,
        const Cancellation& cancellation) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Creates WhisperSpeechEngines: finds the model file in the user's model folder, downloads it there
// first when it is missing, and loads it on a worker thread. Reloads of the same file reuse the
// weights still held by another engine (for example one abandoned while it hangs).
class WhisperSpeechEngineFactory final : public QObject, public SpeechEngineFactory {
public:
    // `modelsFolder` empty: speechModelsDirectory().
    explicit WhisperSpeechEngineFactory(QString modelsFolder = {}, QObject* parent = nullptr);
    void create(const SpeechEngineRequest& request, std::function<void(SpeechEngineResult)> done) override;

private:
    void loadFile(const QString& path, std::function<void(SpeechEngineResult)> done);

    QString modelsFolder_;
};

}  // namespace quorix
