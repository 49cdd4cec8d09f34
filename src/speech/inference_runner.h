#pragma once

#include "core/main_thread_mailbox.h"
#include "speech/speech_engine.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

using SpeechTranscription = std::expected<std::vector<SpeechResult>, SpeechEngineError>;

// One transcription running on a thread of its own. The worker thread owns a reference to the
// engine and the samples until transcribe() returns, so an engine that hangs keeps exactly those
// alive and nothing else.
class InferenceJob {
public:
    quint64 id() const { return id_; }
    // Asks the engine to stop (it may not).
    void cancel() { token_.cancel(); }
    bool isCancelRequested() const { return token_.isCancelled(); }
    // True once transcribe() has returned on the worker thread.
    bool hasEnded() const { return ended_.load(std::memory_order_acquire); }

private:
    friend class InferenceRunner;
    quint64 id_ = 0;
    Cancellation token_;
    std::atomic<bool> ended_{false};
};

// Starts transcriptions on detached threads and hands each outcome back to the thread of a
// receiver object through its event loop. If the receiver is gone by then the outcome is dropped.
// At quit, shutDown() cancels what still runs and waits (bounded) for those threads to return, so
// no transcription runs on while the process tears down its static objects.
class InferenceRunner {
public:
    explicit InferenceRunner(QObject* receiver);
    ~InferenceRunner();  // outcomes still to come are dropped
    InferenceRunner(const InferenceRunner&) = delete;
    InferenceRunner& operator=(const InferenceRunner&) = delete;

    using Completion = std::function<void(quint64 jobId, SpeechTranscription outcome)>;

    // A background job (recovery) runs its thread at a lower scheduling priority than live work.
    std::shared_ptr<InferenceJob> start(std::shared_ptr<SpeechEngine> engine, std::vector<float> samples,
                                        std::optional<SpeechDecodingOptions> options, bool background,
                                        Completion done);

    // Drops every outcome still to come, asks each running job of this runner to cancel and waits
    // up to `bound` for every transcription thread of the process to return. True when none runs.
    bool shutDown(std::chrono::milliseconds bound);

    // Transcriptions of this process whose thread has not returned yet.
    static int runningCount();
    // Waits up to `bound` until runningCount() is 0; true when it is.
    static bool waitUntilNoneRunning(std::chrono::milliseconds bound);

private:
    std::shared_ptr<MainThreadMailbox> mailbox_;
    quint64 nextId_ = 1;
    std::vector<std::weak_ptr<InferenceJob>> jobs_;  // started by this runner; main thread only
};

}  // namespace quorix
