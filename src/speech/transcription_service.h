#pragma once

#include "core/app_config.h"
#include "model/audio_source.h"
#include "speech/inference_runner.h"
#include "speech/segment_rows.h"
#include "recovery/recovery_planning.h"
#include "recovery/recovery_transcription_result.h"
#include "speech/speech_engine.h"
#include "speech/transcription_error.h"
#include "speech/whisper_compute_mode.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class AudioRecoveryService;
class Meeting;
class ModelContext;
class Transcript;

// A speech chunk waiting for inference.
struct QueuedChunk {
    std::vector<float> samples;  // 16 kHz mono
    AudioSource source = AudioSource::microphone;
    QDateTime startTime;
    std::optional<QUuid> meetingID;  // the meeting current when the chunk was cut
};

// What the transcription service needs from the rest of the application. A function left empty
// means: no current meeting, no store (rows are not saved), no recovery pass.
struct TranscriptionEnvironment {
    std::shared_ptr<SpeechEngineFactory> engineFactory;  // empty: the on-device Whisper engine
    std::function<AppConfig::WhisperModel()> selectedModel;  // empty: AppConfig::selectedWhisperModel()
    std::function<QStringList()> vocabulary;  // empty: ContextFilesService::shared().vocabulary()
    std::function<std::optional<QUuid>()> currentMeetingID;  // the meeting in progress, if any
    // The main-thread context statements are saved through. The application gives one of its
    // own that does not wait for the store's lock (ModelContext::setWaitsForLocks), so a store
    // another program holds never holds up speech detection: a save that fails keeps its rows,
    // retried every kSaveRetryInterval.
    std::function<std::shared_ptr<ModelContext>()> modelContext;
    AudioRecoveryService* recovery = nullptr;
    // Starts a recovery pass unless one is running.
    std::function<void()> startRecoveryPassIfIdle;
};

// Turns speech chunks into stored statements with an on-device speech engine. Main thread only;
// inference runs on worker threads and comes back through the event loop, so the main thread never
// waits on it. Chunks queue (at most 20 chunks and 9,600,000 samples, the oldest overflowing into
// recovery as urgent ranges) while the engine loads or is busy; three failed chunks in a row
// disable transcription until the engine is reloaded. Each inference runs under a deadline of
// max(120 s, 4 x chunk length); an engine that has not stopped 30 s after being cancelled is
// abandoned and a fresh one loaded. At most kMaxHungInferences abandoned inferences may still be
// running: at that bound transcription is disabled instead of loading yet another engine.
class TranscriptionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(int pendingChunkCount READ pendingChunkCount NOTIFY pendingChunksChanged)
    Q_PROPERTY(qint64 transcriptCount READ transcriptCount NOTIFY transcriptCountChanged)
    Q_PROPERTY(bool isTranscriptionUnavailable READ isTranscriptionUnavailable NOTIFY isTranscriptionUnavailableChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString modelDownloadError READ modelDownloadErrorText NOTIFY modelDownloadErrorChanged)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)

public:
    static constexpr int maxPendingChunks = 20;
    static constexpr qint64 maxPendingSamples = 9'600'000;
    static constexpr int maxConsecutiveChunkFailures = 3;
    static constexpr double minimumDeadlineSeconds = 120.0;
    static constexpr double gracePeriodSeconds = 30.0;
    static constexpr int kMaxHungInferences = 2;
    static constexpr std::chrono::milliseconds kSaveRetryInterval{1000};

    // The process-wide instance; the application sets its environment with configure() at start.
    static TranscriptionService& shared();

    explicit TranscriptionService(TranscriptionEnvironment environment = {}, QObject* parent = nullptr);
    ~TranscriptionService() override;
    void configure(TranscriptionEnvironment environment);

    // --- live chunks
    // Transcribes at once when the engine is idle, otherwise queues. Without a start time the chunk
    // is taken to end now.
    void enqueueChunk(std::vector<float> samples, AudioSource source,
                      const std::optional<QDateTime>& startTime, const std::optional<QUuid>& meetingID);
    // Starts the oldest queued chunk (on the next turn of the event loop), or, with an empty queue,
    // the recovery pass that was waiting for it.
    void processPendingChunks();
    // The user deleted the recordings of (from, to]: queued chunks that start in it are dropped,
    // and no statement that starts in it is saved any more, whichever chunk (queued, running, or
    // flushed from detection later) it comes from.
    void discardSpeechBetween(const QDateTime& from, const QDateTime& to);

    // --- recovery chunks: `done` gets the outcome on the main thread (at once for a refusal).
    void transcribeRecoveryChunk(std::vector<float> samples, AudioSource source, const QDateTime& startTime,
                                 const QDateTime& endTime, const std::shared_ptr<Meeting>& meeting,
                                 std::function<void(RecoveryTranscriptionResult)> done);

    // --- engine lifecycle
    // Loads the engine for the selected model and the current compute mode; `finished` is called
    // when the load has ended, successfully or not.
    void initialize(std::function<void()> finished = {});
    // Cancels a running inference, records the mode and unloads the engine (it does not load).
    void setComputeMode(WhisperComputeMode mode);
    // Quit: no chunk starts any more (queued and running live chunks go to recovery as urgent
    // ranges), every inference still running, abandoned ones too, is asked to cancel and awaited
    // up to `bound`, and the engine is let go. True when no transcription thread runs any more.
    bool shutDown(std::chrono::milliseconds bound);
    bool isShutDown() const { return isShutDown_; }

    // The periodic step (called every second by a timer while an inference runs): enforces the
    // inference deadline and the grace period. Tests call it after moving the clock.
    void checkInferenceDeadline();

    // The periodic step while statements that failed to save (a full disk, a store another
    // program holds) are kept in the context: saves them, and stops once they are stored.
    // Called every kSaveRetryInterval by a timer; tests call it.
    void retryUnsavedStatements();
    int unsavedStatementCount() const { return static_cast<int>(unsavedStatements_.size()); }
    // The live speech this service holds on its way to statements of its own: chunks queued, about
    // to start or in the engine, and statements kept from failed saves. A recovery pass counts it
    // as covered, as it does the statements in the store: once stored, it is read from there.
    std::vector<std::pair<AudioSource, RecoveryTimeRange>> speechInHand() const;

    // The deadline of a chunk of n samples: max(120 s, 4 x n / 16,000 s).
    static double deadlineSeconds(qint64 sampleCount);

    // --- state
    bool isTranscribing() const { return isTranscribing_; }
    // No chunk is being transcribed, queued, or about to start (what speaker attribution waits for).
    bool isIdle() const { return !isTranscribing_ && pendingChunks_.empty() && !chunkStartScheduled_; }
    bool isInitialized() const { return isInitialized_; }
    bool isTranscriptionUnavailable() const { return isTranscriptionUnavailable_; }
    const std::deque<QueuedChunk>& pendingChunks() const { return pendingChunks_; }
    int pendingChunkCount() const { return static_cast<int>(pendingChunks_.size()); }
    qint64 transcriptCount() const { return transcriptCount_; }
    qint64 droppedWhileUnavailableCount() const { return droppedWhileUnavailableCount_; }
    int consecutiveChunkFailures() const { return consecutiveChunkFailures_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QString>& modelDownloadError() const { return modelDownloadError_; }
    const std::optional<QString>& lastTranscript() const { return lastTranscript_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    QString modelDownloadErrorText() const { return modelDownloadError_.value_or(QString()); }
    WhisperComputeMode computeMode() const { return computeMode_; }
    bool recoveryScanAwaitingDrain() const { return recoveryScanAwaitingDrain_; }
    bool hasEngine() const { return speechEngine_ != nullptr; }
    // Abandoned inferences whose thread is still inside the engine.
    int hungInferenceCount();

signals:
    void isTranscribingChanged();
    void pendingChunksChanged();
    void transcriptCountChanged();
    void isTranscriptionUnavailableChanged();
    void errorMessageChanged();
    void modelDownloadErrorChanged();
    void isInitializedChanged();
    void computeModeChanged();
    void lastTranscriptChanged();
    // For the pipeline-health monitor: a live chunk's inference returned (whatever it held).
    void inferenceSucceeded();
    // For the pipeline-health monitor: a statement row was stored / could not be stored.
    void transcriptPersisted();
    void transcriptPersistFailed();

private:
    struct InFlight;

    void transcribeChunk(QueuedChunk chunk);
    void startInference(std::unique_ptr<InFlight> inflight, std::vector<float> samples);
    void onInferenceFinished(quint64 jobId, SpeechTranscription outcome);
    void finishInference(std::expected<std::vector<SpeechResult>, TranscriptionError> outcome);
    void finishLiveChunk(InFlight& inflight, std::expected<std::vector<SpeechResult>, TranscriptionError> outcome);
    RecoveryTranscriptionResult finishRecoveryChunk(
        InFlight& inflight, std::expected<std::vector<SpeechResult>, TranscriptionError> outcome);
    // Drops the rows that start in a period the user deleted.
    void dropDiscardedRows(std::vector<SegmentRow>& rows) const;
    void endOfChunk();
    void handleHungInference();

    void trimPendingChunks(qint64 incomingSamples);
    void recordChunkSuccess();
    void recordChunkFailure(const TranscriptionError& error);
    void recordDroppedWhileUnavailable();
    void disableAfterRepeatedFailures(const TranscriptionError& error);
    void startRecoveryPass();
    // After a save of the statement context: rows kept from failed saves are stored once it has
    // nothing unsaved left; `unsaved` joins them and the retry timer runs while any are kept.
    void settleUnsavedStatements(ModelContext& context, std::vector<std::shared_ptr<Transcript>> unsaved = {});

    AppConfig::WhisperModel selectedModel() const;
    QStringList vocabulary() const;
    std::shared_ptr<ModelContext> modelContext() const;

    void setTranscribing(bool value);
    void setInitialized(bool value);
    void setUnavailable(bool value);
    void setErrorMessage(const std::optional<QString>& value);
    void setModelDownloadError(const std::optional<QString>& value);

    TranscriptionEnvironment environment_;
    InferenceRunner runner_;
    QTimer deadlineTimer_;
    QTimer saveRetryTimer_;
    std::vector<std::shared_ptr<Transcript>> unsavedStatements_;  // in the context, not yet stored
    bool retryFailureLogged_ = false;

    bool isTranscribing_ = false;
    std::optional<QString> lastTranscript_;
    std::optional<QString> errorMessage_;
    std::optional<QString> modelDownloadError_;
    bool isTranscriptionUnavailable_ = false;
    qint64 transcriptCount_ = 0;
    qint64 droppedWhileUnavailableCount_ = 0;
    std::shared_ptr<SpeechEngine> speechEngine_;
    bool isInitialized_ = false;
    std::deque<QueuedChunk> pendingChunks_;
    std::vector<std::pair<QDateTime, QDateTime>> discardedPeriods_;  // (from, to] of deleted recordings
    bool recoveryScanAwaitingDrain_ = false;
    int consecutiveChunkFailures_ = 0;
    WhisperComputeMode computeMode_ = WhisperComputeMode::neuralEngine;

    bool chunkStartScheduled_ = false;  // the drain took a chunk whose start is on its way
    std::optional<QueuedChunk> scheduledChunk_;  // that chunk, until its start runs
    bool isShutDown_ = false;
    std::unique_ptr<InFlight> inFlight_;
    std::vector<std::shared_ptr<InferenceJob>> hungJobs_;
};

}  // namespace quorix
