#pragma once

#include "speech/speech_engine.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quorix::test {

// A tokenizer that gives each word of the text an identifier below 1000 and adds a special token
// (1000 and up) at both ends, the way a real encoding may.
class WordTokenizer final : public SpeechTokenizer {
public:
    std::vector<int> encode(const QString& text) const override;
    int specialTokenBegin() const override { return 1000; }
};

// A speech engine whose transcriptions follow a script: each call takes the next step (or returns
// the default results when the script is empty). A hanging step waits until the test releases it;
// one that honours cancellation also ends, with a cancellation error, once it is cancelled.
class ScriptableSpeechEngine final : public SpeechEngine {
public:
    enum class Kind { returns, fails, hangs, hangsIgnoringCancellation };
    struct Step {
        Kind kind = Kind::returns;
        std::vector<SpeechResult> results;
        QString error = QStringLiteral("engine failure");
    };

    explicit ScriptableSpeechEngine(bool withTokenizer = true);
    ~ScriptableSpeechEngine() override;

    static Step returns(std::vector<SpeechResult> results) { return {Kind::returns, std::move(results), {}}; }
    static Step fails(QString error = QStringLiteral("engine failure")) { return {Kind::fails, {}, std::move(error)}; }
    static Step hangs() { return {Kind::hangs, {}, {}}; }
    static Step hangsIgnoringCancellation() { return {Kind::hangsIgnoringCancellation, {}, {}}; }

    void script(Step step);
    void setDefaultResults(std::vector<SpeechResult> results);
    // Computes the default results from the samples (used when the script is empty).
    void setResponder(std::function<std::vector<SpeechResult>(std::span<const float>)> responder);
    // Ends the oldest hanging call with this outcome (the step's own if none is given).
    void release(std::optional<std::expected<std::vector<SpeechResult>, SpeechEngineError>> outcome = std::nullopt);
    // Ends every hanging call with a cancellation error.
    void releaseAll();

    int calls() const;
    int hangingCalls() const;
    std::optional<SpeechDecodingOptions> lastOptions() const;
    std::size_t lastSampleCount() const;

    const SpeechTokenizer* tokenizer() const override { return tokenizer_ ? &*tokenizer_ : nullptr; }
    std::expected<std::vector<SpeechResult>, SpeechEngineError> transcribe(
        std::span<const float> samples, const std::optional<SpeechDecodingOptions>& options,
        const Cancellation& cancellation) override;

private:
    struct Hang {
        quint64 id;
        std::optional<std::expected<std::vector<SpeechResult>, SpeechEngineError>> outcome;
    };
    std::optional<WordTokenizer> tokenizer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> steps_;
    std::vector<SpeechResult> defaultResults_;
    std::function<std::vector<SpeechResult>(std::span<const float>)> responder_;
    std::deque<Hang> hanging_;
    quint64 nextHang_ = 1;
    int calls_ = 0;
    std::optional<SpeechDecodingOptions> lastOptions_;
    std::size_t lastSampleCount_ = 0;
};

// An engine factory whose loads succeed with a given engine, fail, or wait for the test.
class ScriptableEngineFactory final : public SpeechEngineFactory {
public:
    explicit ScriptableEngineFactory(std::shared_ptr<SpeechEngine> engine) : engine_(std::move(engine)) {}

    void create(const SpeechEngineRequest& request, std::function<void(SpeechEngineResult)> done) override;

    void setEngine(std::shared_ptr<SpeechEngine> engine) { engine_ = std::move(engine); }
    // The next load fails with this message.
    void failNext(const QString& message) { failures_.push_back(message); }
    // Loads wait until completePending() while held.
    void setHolding(bool holding) { holding_ = holding; }
    void completePending();

    const std::vector<SpeechEngineRequest>& requests() const { return requests_; }

private:
    std::shared_ptr<SpeechEngine> engine_;
    std::deque<QString> failures_;
    bool holding_ = false;
    std::vector<std::function<void()>> pending_;
    std::vector<SpeechEngineRequest> requests_;
};

// One result with the given timed segments (text of the result is the segments joined).
SpeechResult resultWithSegments(std::vector<SpeechSegment> segments);

}  // namespace quorix::test
