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
// first when it is missing, and loads it on a worker thread. A file there that cannot be read (cut
// short, damaged) is renamed aside with a ".damaged" suffix, so no later load reads it again, and
// fetched once more; when that fails the error is `modelDamaged`. Reloads of the same file reuse the
// weights still held by another engine (for example one abandoned while it hangs).
class WhisperSpeechEngineFactory final : public QObject, public SpeechEngineFactory {
public:
    using Done = std::function<void(SpeechEngineResult)>;

    // `modelsFolder` empty: speechModelsDirectory().
    explicit WhisperSpeechEngineFactory(QString modelsFolder = {}, QObject* parent = nullptr);
    void create(const SpeechEngineRequest& request, Done done) override;

private:
    void fetch(const QString& path, std::function<void(std::expected<QString, QString>)> done);
    void loadFile(const QString& path, Done done);
    // Loads a file that was on disk before this load: one that cannot be read is set aside and,
    // when `download`, fetched and loaded again.
    void loadOrReplace(const QString& path, bool download, Done done);

    QString modelsFolder_;
};

}  // namespace quorix
