/*
 * Stands in for a real engine and its factory. Each transcribe call records its input, then takes
 * the front step: it returns or fails at once, or parks in a hang record until an outcome is set
 * there. release and releaseAll fill those records from another thread under the same mutex and
 * wake the waiters. The factory fixes the outcome of a load when it is requested and delivers it
 * later, through the event loop or by completePending.
 */
#include "scriptable_speech_engine.h"

#include <QStringList>
#include <QTimer>

#include <chrono>

namespace quorix::test {

// The remainder keeps word tokens in 0 to 999, below specialTokenBegin(), so they cannot be taken
// for the end markers 1001 and 1002. Empty text still gives {1001, 1002}.
std::vector<int> WordTokenizer::encode(const QString& text) const {
    std::vector<int> tokens{1001};
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        tokens.push_back(static_cast<int>(qHash(word) % 1000));
    }
    tokens.push_back(1002);
    return tokens;
}

ScriptableSpeechEngine::ScriptableSpeechEngine(bool withTokenizer) {
    if (withTokenizer) tokenizer_.emplace();
    defaultResults_ = {SpeechResult{QStringLiteral("Hello from the scripted engine."),
                                    {{0.0f, 2.0f, QStringLiteral("Hello from the scripted engine.")}}}};
}

ScriptableSpeechEngine::~ScriptableSpeechEngine() { releaseAll(); }

void ScriptableSpeechEngine::script(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
}

void ScriptableSpeechEngine::setDefaultResults(std::vector<SpeechResult> results) {
    std::lock_guard lock(mutex_);
    defaultResults_ = std::move(results);
}

void ScriptableSpeechEngine::release(std::optional<std::expected<std::vector<SpeechResult>, SpeechEngineError>> outcome) {
    std::lock_guard lock(mutex_);
    for (Hang& hang : hanging_) {
        // A released call keeps its record until its own thread wakes, so two quick releases must
        // skip it to end two different calls. With no call waiting, the outcome is lost.
        if (hang.outcome) continue;
        hang.outcome = outcome ? std::move(*outcome)
                               : std::expected<std::vector<SpeechResult>, SpeechEngineError>(defaultResults_);
        break;
    }
    changed_.notify_all();
}

void ScriptableSpeechEngine::releaseAll() {
    std::lock_guard lock(mutex_);
    for (Hang& hang : hanging_) {
        if (!hang.outcome) hang.outcome = std::unexpected(SpeechEngineError{SpeechEngineError::Kind::cancelled, QStringLiteral("cancelled")});
    }
    changed_.notify_all();
}

void ScriptableSpeechEngine::setResponder(std::function<std::vector<SpeechResult>(std::span<const float>)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

int ScriptableSpeechEngine::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int ScriptableSpeechEngine::hangingCalls() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(hanging_.size());
}

std::optional<SpeechDecodingOptions> ScriptableSpeechEngine::lastOptions() const {
    std::lock_guard lock(mutex_);
    return lastOptions_;
}

std::size_t ScriptableSpeechEngine::lastSampleCount() const {
    std::lock_guard lock(mutex_);
    return lastSampleCount_;
}

std::expected<std::vector<SpeechResult>, SpeechEngineError> ScriptableSpeechEngine::transcribe(
    std::span<const float> samples, const std::optional<SpeechDecodingOptions>& options,
    const Cancellation& cancellation) {
    std::unique_lock lock(mutex_);
    ++calls_;
    lastOptions_ = options;
    // The lock is held from the count to the first wait, so a thread that sees the new count also
    // finds a hanging call already registered and can release it.
    lastSampleCount_ = samples.size();
    Step step;
    if (steps_.empty()) {
        // The responder runs with mutex_ held, so it must not call back into this engine.
        step = returns(responder_ ? responder_(samples) : defaultResults_);
    } else {
        step = std::move(steps_.front());
        steps_.pop_front();
    }
    switch (step.kind) {
    case Kind::returns:
        return step.results;
    case Kind::fails:
        return std::unexpected(SpeechEngineError{SpeechEngineError::Kind::transcriptionFailed, step.error});
    case Kind::hangs:
    case Kind::hangsIgnoringCancellation:
        break;
    }
    const quint64 id = nextHang_++;
    hanging_.push_back({id, std::nullopt});
    // Looked up afresh each time, because other calls may erase their records during a wait and
    // invalidate references into the deque.
    auto mine = [&]() -> Hang& {
        for (Hang& hang : hanging_) {
            if (hang.id == id) return hang;
        }
        std::abort();
    };
    const bool honoursCancellation = step.kind == Kind::hangs;
    while (!mine().outcome) {
        if (honoursCancellation && cancellation.isCancelled()) {
            mine().outcome = std::unexpected(SpeechEngineError{SpeechEngineError::Kind::cancelled, QStringLiteral("cancelled")});
            break;
        }
        // Nothing signals changed_ on cancellation, so the 5 ms limit makes the loop look at it
        // again.
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    auto outcome = std::move(*mine().outcome);
    std::erase_if(hanging_, [id](const Hang& hang) { return hang.id == id; });
    return outcome;
}

void ScriptableEngineFactory::create(const SpeechEngineRequest& request, std::function<void(SpeechEngineResult)> done) {
    requests_.push_back(request);
    SpeechEngineResult result = engine_;
    if (!failures_.empty()) {
        result = std::unexpected(SpeechEngineError{SpeechEngineError::Kind::downloadFailed, failures_.front()});
        failures_.pop_front();
    }
    auto deliver = [done = std::move(done), result = std::move(result)] { done(result); };
    if (holding_) {
        pending_.push_back(std::move(deliver));
    } else {
        QTimer::singleShot(0, std::move(deliver));
    }
}

void ScriptableEngineFactory::completePending() {
    // Taken out first, so a callback that requests another load while holding appends to pending_
    // and not to the list being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& deliver : pending) deliver();
}

SpeechResult resultWithSegments(std::vector<SpeechSegment> segments) {
    QStringList texts;
    for (const auto& segment : segments) texts.append(segment.text);
    return SpeechResult{texts.join(QLatin1Char(' ')), std::move(segments)};
}

}  // namespace quorix::test
