#pragma once

#include "core/cancellation.h"
#include "speech/whisper_compute_mode.h"

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorix {

// One timed piece of a transcription: seconds from the first sample of the transcribed audio.
struct SpeechSegment {
    float start = 0.0f;
    float end = 0.0f;
    QString text;
};

// One result of a transcription: its whole text and its timed segments.
struct SpeechResult {
    QString text;
    std::vector<SpeechSegment> segments;
};

// How the engine decodes when the service passes options at all. Unset optionals leave the
// engine's own choice.
struct SpeechDecodingOptions {
    bool verbose = false;
    bool translate = false;  // false: transcribe
    std::optional<QString> language;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0f;
    std::vector<int> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.6f;
    int concurrentWorkerCount = 16;
};

// Why the engine could not be created or could not finish a transcription.
struct SpeechEngineError {
    enum class Kind {
        cancelled,        // the transcription was asked to stop and did
        downloadFailed,   // the model file could not be fetched
        modelUnusable,    // the model file is missing, corrupt or of an unknown model
        modelDamaged,     // the model file on disk could not be read: it was set aside, and fetching it
                          // again failed or was not allowed
        transcriptionFailed,
    };
    Kind kind = Kind::transcriptionFailed;
    QString message;

    bool isCancellation() const { return kind == Kind::cancelled; }
    QString localizedDescription() const { return message; }
};

// Encodes text into token identifiers; identifiers from specialTokenBegin() up are special tokens.
class SpeechTokenizer {
public:
    virtual ~SpeechTokenizer() = default;
    virtual std::vector<int> encode(const QString& text) const = 0;
    virtual int specialTokenBegin() const = 0;
};

// A loaded speech-to-text engine. transcribe() runs on a worker thread, never on the main thread;
// it should end with a `cancelled` error soon after the token is cancelled, but the service copes
// with one that ends late or never.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // May be null: the engine then gets no prompt.
    virtual const SpeechTokenizer* tokenizer() const = 0;
    virtual std::expected<std::vector<SpeechResult>, SpeechEngineError> transcribe(
        std::span<const float> samples, const std::optional<SpeechDecodingOptions>& options,
        const Cancellation& cancellation) = 0;
};

// What the service asks for when it creates an engine.
struct SpeechEngineRequest {
    QString modelId;                               // "openai_whisper-small" ...
    std::optional<SpeechComputeOptions> compute;   // none: the engine's own defaults
    bool downloadIfMissing = true;
};

using SpeechEngineResult = std::expected<std::shared_ptr<SpeechEngine>, SpeechEngineError>;

// Creates engines. create() is called on the main thread and returns at once; `done` is called
// later, on the main thread, exactly once.
class SpeechEngineFactory {
public:
    virtual ~SpeechEngineFactory() = default;
    virtual void create(const SpeechEngineRequest& request,
                        std::function<void(SpeechEngineResult)> done) = 0;
};

}  // namespace quorix
