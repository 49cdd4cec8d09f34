/*
 * Runs speech recognition one chunk at a time. Live chunks start at once or wait in a bounded
 * queue; their text is filtered, tied to a meeting and saved, and rows that fail to save are
 * retried on a timer. A second timer watches the running inference: past its deadline it is
 * cancelled, and if it still hangs after a grace period it is abandoned and the engine loaded
 * anew. Recovery chunks share the inference path but are refused while live work waits, and answer
 * through a callback. Chunks run only after initialize has delivered an engine.
 */
#include "speech/transcription_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "intelligence/context_files_service.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "recovery/audio_recovery_service.h"
#include "speech/decoding_options_builder.h"
#include "speech/segment_rows.h"
#include "speech/speech_output_filters.h"
#include "speech/statement_persistence.h"
#include "speech/whisper_model_names.h"
#include "speech/whisper_speech_engine.h"

#include <QPointer>

#include <algorithm>
#include <numeric>

namespace quorix {
namespace {

constexpr double kSampleRate = 16000.0;

QDateTime now() { return Clock::shared()->now(); }

QString oneDecimal(double seconds) { return QString::number(seconds, 'f', 1); }

void breadcrumb(const QString& message) {
    addBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("transcription"), message);
}

}  // namespace

// State of the single inference that occupies the service. Its phase decides what a returning
// result is worth: running accepts it, grace turns it into a timeout, and reloading ignores it
// because the job has already been given up. Fields marked live or recovery are filled only for
// that kind of chunk.
struct TranscriptionService::InFlight {
    enum class Phase { running, grace, reloading };

    bool recovery = false;
    qint64 sampleCount = 0;
    AudioSource source = AudioSource::microphone;
    QDateTime startTime;
    std::optional<QUuid> meetingID;                                    // live
    QDateTime endTime;                                                 // recovery
    std::shared_ptr<Meeting> meeting;                                  // recovery
    std::function<void(RecoveryTranscriptionResult)> recoveryDone;     // recovery
    QDateTime t0;
    double deadline = 0.0;
    QDateTime deadlineAt;
    QDateTime graceEndsAt;
    Phase phase = Phase::running;
    std::shared_ptr<InferenceJob> job;
};

TranscriptionService& TranscriptionService::shared() {
    static TranscriptionService* instance = new TranscriptionService();
    return *instance;
}

TranscriptionService::TranscriptionService(TranscriptionEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), runner_(this) {
    // The deadline is polled once a second, so a timeout is noticed up to about a second late, and
    // later still when the main thread is busy.
    deadlineTimer_.setInterval(1000);
    connect(&deadlineTimer_, &QTimer::timeout, this, &TranscriptionService::checkInferenceDeadline);
    saveRetryTimer_.setInterval(kSaveRetryInterval);
    connect(&saveRetryTimer_, &QTimer::timeout, this, &TranscriptionService::retryUnsavedStatements);
}

TranscriptionService::~TranscriptionService() {
    // This only asks the job to stop and does not wait for it; shutDown is the call that waits, up
    // to a bound.
    if (inFlight_ && inFlight_->job) inFlight_->job->cancel();
}

void TranscriptionService::configure(TranscriptionEnvironment environment) {
    environment_ = std::move(environment);
}

double TranscriptionService::deadlineSeconds(qint64 sampleCount) {
    // Four times the audio's length, but never below the minimum: 4,800,000 samples are 300 s of
    // audio and give 1,200 s.
    return std::max(minimumDeadlineSeconds, 4.0 * static_cast<double>(sampleCount) / kSampleRate);
}

int TranscriptionService::hungInferenceCount() {
    // Counting also releases the jobs that have ended since the last call, so the method is
    // sometimes called for that effect alone.
    std::erase_if(hungJobs_, [](const auto& job) { return job->hasEnded(); });
    return static_cast<int>(hungJobs_.size());
}

// ---------------------------------------------------------------- live chunks

void TranscriptionService::enqueueChunk(std::vector<float> samples, AudioSource source,
                                        const std::optional<QDateTime>& startTime,
                                        const std::optional<QUuid>& meetingID) {
    if (isShutDown_) return;
    // While transcription is disabled nothing would ever take chunks off the queue, so they are
    // counted and dropped instead of piling up.
    if (isTranscriptionUnavailable_) {
        recordDroppedWhileUnavailable();
        return;
    }
    // The size is read before the samples are moved into the chunk, since the vector may be empty
    // afterwards.
    const qint64 count = static_cast<qint64>(samples.size());
    // Without a start time the chunk is taken to end now: 48,000 samples are 3,000 ms, so it
    // started three seconds ago.
    const QDateTime start =
        startTime ? *startTime : now().addMSecs(-static_cast<qint64>(std::llround(count * 1000.0 / kSampleRate)));
    QueuedChunk chunk{std::move(samples), source, start, meetingID};
    // Only an idle service skips the queue; a chunk whose start is already scheduled has to keep
    // its place ahead of this one.
    if (isInitialized_ && !isTranscribing_ && !chunkStartScheduled_) {
        transcribeChunk(std::move(chunk));
        return;
    }
    // Room is made before the new chunk goes in, so the newest audio is never the one dropped,
    // even if it exceeds the sample limit by itself.
    trimPendingChunks(count);
    pendingChunks_.push_back(std::move(chunk));
    emit pendingChunksChanged();
    if (isInitialized_) {
        qCInfo(AppLog::transcription()).noquote()
            << QStringLiteral("Queued chunk (%1 pending)").arg(pendingChunks_.size());
    } else {
        qCInfo(AppLog::transcription()).noquote()
            << QStringLiteral("Queued chunk while model initializing (%1 pending)").arg(pendingChunks_.size());
    }
}

void TranscriptionService::trimPendingChunks(qint64 incomingSamples) {
    qint64 sum = 0;
    for (const QueuedChunk& chunk : pendingChunks_) sum += static_cast<qint64>(chunk.samples.size());
    int dropped = 0;
    while (!pendingChunks_.empty()) {
        // Both limits count the incoming chunk: strictly fewer than the maximum may remain, so
        // that the queue holds at most the maximum after the push.
        if (static_cast<int>(pendingChunks_.size()) < maxPendingChunks && sum + incomingSamples <= maxPendingSamples)
            break;
        QueuedChunk oldest = std::move(pendingChunks_.front());
        pendingChunks_.pop_front();
        const qint64 count = static_cast<qint64>(oldest.samples.size());
        // The time range of a dropped chunk is handed to recovery, so giving up the samples in
        // memory does not have to lose the speech.
        if (environment_.recovery) environment_.recovery->recordUrgentRange(oldest.source, oldest.startTime, count);
        sum -= count;
        ++dropped;
    }
    if (dropped == 0) return;
    emit pendingChunksChanged();
    qCCritical(AppLog::transcription()).noquote()
        << QStringLiteral("Dropped %1 queued transcription chunks to cap memory").arg(dropped);
    breadcrumb(QStringLiteral("transcription queue dropped chunks"));
}

void TranscriptionService::processPendingChunks() {
    if (!isInitialized_ || isShutDown_) return;
    // One chunk at a time: a drain while a chunk runs or is about to start (for example when two
    // engine loads end in the same turn) leaves the queue to the end of that chunk.
    if (isTranscribing_ || chunkStartScheduled_) return;
    if (!pendingChunks_.empty()) {
        // The chunk moves to a member and not into the closure, so that speechInHand can still
        // report it between leaving the queue and starting.
        scheduledChunk_ = std::move(pendingChunks_.front());
        pendingChunks_.pop_front();
        // A chunk that arrives before this start has run waits behind it.
        chunkStartScheduled_ = true;
        emit pendingChunksChanged();
        qCInfo(AppLog::transcription()).noquote()
            << QStringLiteral("Processing queued chunk (%1 remaining)").arg(pendingChunks_.size());
        // Starting from the event loop lets the current call unwind first. A chunk without an
        // engine ends at once and calls endOfChunk, so direct calls would nest one level deeper
        // for each queued chunk.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The flag must fall before the chunk starts: if the chunk ends at once,
                // processPendingChunks is called again from inside and would return without taking
                // the next one.
                chunkStartScheduled_ = false;
                QueuedChunk chunk = std::move(*scheduledChunk_);
                scheduledChunk_.reset();
                transcribeChunk(std::move(chunk));
            },
            Qt::QueuedConnection);
    }
    // The queue has drained only once its last chunk has been transcribed: a recovery pass
    // started earlier would take that chunk's audio for audio nobody transcribed.
    if (pendingChunks_.empty() && !chunkStartScheduled_ && recoveryScanAwaitingDrain_) {
        // The flag is cleared first, so one engine load asks for one delayed pass, however often
        // the queue drains later.
        recoveryScanAwaitingDrain_ = false;
        startRecoveryPass();
    }
}

void TranscriptionService::transcribeChunk(QueuedChunk chunk) {
    // A start that was scheduled before shutDown can still arrive from the event loop; it ends
    // here.
    if (isShutDown_) return;
    setTranscribing(true);
    auto inflight = std::make_unique<InFlight>();
    inflight->sampleCount = static_cast<qint64>(chunk.samples.size());
    inflight->source = chunk.source;
    inflight->startTime = chunk.startTime;
    inflight->meetingID = chunk.meetingID;
    // The chunk ends as notInitialized, which shows an error but is not counted towards disabling
    // transcription.
    if (!speechEngine_) {
        finishLiveChunk(*inflight, std::unexpected(TranscriptionError::notInitialized()));
        endOfChunk();
        return;
    }
    startInference(std::move(inflight), std::move(chunk.samples));
}

void TranscriptionService::startInference(std::unique_ptr<InFlight> inflight, std::vector<float> samples) {
    inflight->t0 = now();
    // The options are built anew for each chunk, so a changed vocabulary applies from the next
    // chunk on.
    const auto options = makeDecodingOptions(*speechEngine_, vocabulary());
    inflight->deadline = deadlineSeconds(inflight->sampleCount);
    inflight->deadlineAt = inflight->t0.addMSecs(static_cast<qint64>(std::llround(inflight->deadline * 1000.0)));
    // From here the samples belong to the job; later steps work from the sample count stored in
    // the InFlight record.
    inflight->job = runner_.start(speechEngine_, std::move(samples), options, inflight->recovery,
                                  [this](quint64 id, SpeechTranscription outcome) {
                                      onInferenceFinished(id, std::move(outcome));
                                  });
    // The record is set only after start() has returned, so the callback has to arrive later: one
    // that ran inside start() would find no matching chunk and be ignored.
    inFlight_ = std::move(inflight);
    deadlineTimer_.start();
}

void TranscriptionService::onInferenceFinished(quint64 jobId, SpeechTranscription outcome) {
    // A result is late when nothing is in flight, when a newer job has taken over, or when this
    // very job was given up and its engine is being replaced.
    if (!inFlight_ || inFlight_->job->id() != jobId || inFlight_->phase == InFlight::Phase::reloading) {
        // An abandoned inference has finally returned; its engine and audio are gone with it.
        hungInferenceCount();
        return;
    }
    if (inFlight_->phase == InFlight::Phase::grace) {
        if (!outcome && !outcome.error().isCancellation()) {
            qCInfo(AppLog::transcription()).noquote()
                << "Timed-out inference exited during grace:" << outcome.error().localizedDescription();
        }
        // Even complete text that arrives during grace counts as a timeout, so the chunk has one
        // outcome from the moment its deadline passes.
        finishInference(std::unexpected(TranscriptionError::inferenceTimedOut(inFlight_->deadline)));
        return;
    }
    if (outcome) {
        finishInference(std::move(*outcome));
    } else {
        finishInference(std::unexpected(TranscriptionError::fromEngine(outcome.error())));
    }
}

void TranscriptionService::checkInferenceDeadline() {
    if (!inFlight_) return;
    const QDateTime current = now();
    if (inFlight_->phase == InFlight::Phase::running && current >= inFlight_->deadlineAt) {
        inFlight_->phase = InFlight::Phase::grace;
        inFlight_->graceEndsAt = current.addMSecs(static_cast<qint64>(gracePeriodSeconds * 1000.0));
        // The first expiry only asks the job to stop. One that obeys within the grace period ends
        // through onInferenceFinished, and the engine is kept.
        inFlight_->job->cancel();
        return;
    }
    if (inFlight_->phase == InFlight::Phase::grace && current >= inFlight_->graceEndsAt) {
        handleHungInference();
    }
}

// Called when a cancelled job did not return within the grace period. The job cannot be stopped
// from here, so it is left running and its engine replaced, unless too many such jobs already
// exist.
void TranscriptionService::handleHungInference() {
    inFlight_->phase = InFlight::Phase::reloading;
    // The list keeps the job alive after the InFlight record is gone, so that hungInferenceCount
    // can still ask whether it has ended.
    hungJobs_.push_back(inFlight_->job);
    const double deadline = inFlight_->deadline;
    const TranscriptionError timedOut = TranscriptionError::inferenceTimedOut(deadline);
    const int hung = hungInferenceCount();
    // Reloading resets the failure count, so abandoned jobs need this limit of their own to stop a
    // cycle of hanging and loading again.
    if (hung >= kMaxHungInferences) {
        // Another engine would only pile up beside the ones that never returned.
        qCCritical(AppLog::transcription()).noquote()
            << QStringLiteral("%1 abandoned inferences are still running; not loading another engine").arg(hung);
        // Disabling comes before the chunk is finished, so that endOfChunk starts nothing more and
        // recordChunkFailure does not disable a second time.
        disableAfterRepeatedFailures(timedOut);
        speechEngine_.reset();
        finishInference(std::unexpected(timedOut));
        return;
    }
    // This drops the old engine and marks the service uninitialized even when the mode is already
    // set, so chunks arriving during the load are queued.
    setComputeMode(WhisperComputeMode::neuralEngine);
    QPointer<TranscriptionService> self(this);
    // The chunk is settled only when the load has ended, well or badly. Until then isTranscribing_
    // stays true, so a successful load leaves the queue alone, and the endOfChunk inside
    // finishInference starts the next chunk on the new engine.
    initialize([self, timedOut] {
        if (self && self->inFlight_) self->finishInference(std::unexpected(timedOut));
    });
}

void TranscriptionService::finishInference(std::expected<std::vector<SpeechResult>, TranscriptionError> outcome) {
    // The record is taken out first, so whatever is called below sees no running inference and may
    // start a new one.
    std::unique_ptr<InFlight> inflight = std::move(inFlight_);
    deadlineTimer_.stop();
    if (!inflight->recovery) {
        finishLiveChunk(*inflight, std::move(outcome));
        endOfChunk();
        return;
    }
    const RecoveryTranscriptionResult result = finishRecoveryChunk(*inflight, std::move(outcome));
    endOfChunk();
    // The callback runs last, after the service is free again, so it may hand in the next recovery
    // chunk at once. If endOfChunk has scheduled a live chunk, that request is answered with busy
    // and the live chunk goes first.
    if (inflight->recoveryDone) inflight->recoveryDone(result);
}

void TranscriptionService::discardSpeechBetween(const QDateTime& from, const QDateTime& to) {
    // A chunk lasts at most 300 s and waits in a bounded queue: a period that ended an hour ago
    // can no longer be reached by any chunk.
    std::erase_if(discardedPeriods_, [&](const auto& period) { return secondsBetween(period.second, to) > 3600; });
    // The period is remembered because a chunk that is running or about to start is no longer in
    // the queue; its rows are removed by dropDiscardedRows when it finishes.
    discardedPeriods_.emplace_back(from, to);
    const auto before = pendingChunks_.size();
    // The period excludes its start and includes its end: for 10:00 to 10:05, a chunk starting at
    // exactly 10:00 stays and one starting at 10:05 goes.
    std::erase_if(pendingChunks_, [&](const QueuedChunk& chunk) { return chunk.startTime > from && chunk.startTime <= to; });
    if (pendingChunks_.size() != before) {
        qCInfo(AppLog::transcription()).noquote()
            << QStringLiteral("Dropped %1 queued chunk(s) of deleted recordings").arg(before - pendingChunks_.size());
        emit pendingChunksChanged();
    }
    // Statements kept from failed saves are not stored over the deleted period either.
    if (const auto context = modelContext()) {
        std::erase_if(unsavedStatements_, [&](const std::shared_ptr<Transcript>& row) {
            if (row->startTime() <= from || row->startTime() > to) return false;
            // Forgetting the row here is not enough: as long as the context holds it, the next
            // successful save would store it.
            context->remove(row);
            return true;
        });
        // Removing rows may have left nothing to retry, in which case this stops the timer.
        settleUnsavedStatements(*context);
    }
}

// Lists the time spans of live speech that has been received but has no confirmed stored row yet:
// queued, scheduled, in the engine, or waiting for a save to succeed.
std::vector<std::pair<AudioSource, RecoveryTimeRange>> TranscriptionService::speechInHand() const {
    std::vector<std::pair<AudioSource, RecoveryTimeRange>> spans;
    const auto chunkSpan = [](const QDateTime& start, qint64 sampleCount) {
        // Converts samples to milliseconds: 40,000 samples are 2,500 ms.
        return RecoveryTimeRange{start, start.addMSecs(std::llround(static_cast<double>(sampleCount) * 1000.0 / kSampleRate))};
    };
    for (const QueuedChunk& chunk : pendingChunks_)
        spans.push_back({chunk.source, chunkSpan(chunk.startTime, static_cast<qint64>(chunk.samples.size()))});
    if (scheduledChunk_) {
        spans.push_back({scheduledChunk_->source,
                         chunkSpan(scheduledChunk_->startTime, static_cast<qint64>(scheduledChunk_->samples.size()))});
    }
    if (inFlight_ && !inFlight_->recovery)
        spans.push_back({inFlight_->source, chunkSpan(inFlight_->startTime, inFlight_->sampleCount)});
    for (const auto& row : unsavedStatements_) spans.push_back({row->audioSource(), {row->startTime(), row->endTime()}});
    return spans;
}

void TranscriptionService::retryUnsavedStatements() {
    const auto context = modelContext();
    if (unsavedStatements_.empty() || !context) {
        saveRetryTimer_.stop();
        return;
    }
    // No changes means that another save has already written the kept rows, so they only have to
    // be settled.
    if (context->hasChanges()) {
        if (auto saved = context->save(); !saved) {
            if (!retryFailureLogged_) {
                // The timer would repeat the same warning at each attempt, so it is logged once
                // until the kept rows have been stored.
                retryFailureLogged_ = true;
                qCWarning(AppLog::transcription()).noquote()
                    << QStringLiteral("%1 statement(s) still unsaved, retrying every %2 s:")
                           .arg(unsavedStatements_.size())
                           .arg(kSaveRetryInterval.count() / 1000)
                    << saved.error().description();
            }
            // The timer keeps running, so the next attempt follows after the same interval.
            return;
        }
    }
    settleUnsavedStatements(*context);
}

void TranscriptionService::settleUnsavedStatements(ModelContext& context, std::vector<std::shared_ptr<Transcript>> unsaved) {
    // One context holds them all, and a save writes all it holds: nothing unsaved left means
    // every kept row is stored.
    if (!unsavedStatements_.empty() && !context.hasChanges()) {
        const auto stored = static_cast<qint64>(unsavedStatements_.size());
        unsavedStatements_.clear();
        retryFailureLogged_ = false;
        qCInfo(AppLog::transcription()).noquote()
            << QStringLiteral("Saved %1 statement(s) kept from failed saves").arg(stored);
        // These rows were left out of the count when their save failed, so they are added now that
        // they are stored.
        transcriptCount_ += stored;
        emit transcriptCountChanged();
        emit transcriptPersisted();
    }
    // New rows join after the check above. If a later row of the same chunk was saved, that save
    // has written them as well, and the next call finds no changes and counts them then.
    for (auto& row : unsaved) unsavedStatements_.push_back(std::move(row));
    if (unsavedStatements_.empty()) {
        saveRetryTimer_.stop();
    } else if (!saveRetryTimer_.isActive() && !isShutDown_) {
        // After shutDown the timer must not start again, since the last attempt is made there.
        saveRetryTimer_.start();
    }
}

void TranscriptionService::dropDiscardedRows(std::vector<SegmentRow>& rows) const {
    // Rows are judged by their own start time, so a chunk that reaches across a deleted period
    // loses only the rows that began inside it.
    std::erase_if(rows, [this](const SegmentRow& row) {
        return std::ranges::any_of(discardedPeriods_,
                                   [&](const auto& period) { return row.start > period.first && row.start <= period.second; });
    });
}

void TranscriptionService::finishLiveChunk(InFlight& inflight,
                                           std::expected<std::vector<SpeechResult>, TranscriptionError> outcome) {
    const QString source = rawValue(inflight.source);
    if (outcome) {
        const std::vector<SpeechResult>& results = *outcome;
        const QString elapsed = oneDecimal(secondsBetween(inflight.t0, now()));
        if (results.empty() || results.front().text.trimmed().isEmpty()) {
            qCInfo(AppLog::transcription()).noquote()
                << QStringLiteral("[%1] Empty result (processed in %2 s)").arg(source, elapsed);
            // Silence counts as success: the engine answered, which is what the failure count is
            // about.
            recordChunkSuccess();
            return;
        }
        // This tests the whole text of the first result; saveLiveRows repeats the test for each
        // row, which catches a loop inside otherwise varied text.
        if (isDegenerateRepetition(results.front().text)) {
            qCInfo(AppLog::transcription()).noquote()
                << QStringLiteral("[%1] Dropped hallucinated transcript — degenerate repetition (processed in %2 s)")
                       .arg(source, elapsed);
            recordChunkSuccess();
            return;
        }
        int dropped = 0;
        auto rows = rowsFromResults(results, inflight.startTime, now(), &dropped);
        // Rows removed here are not part of the dropped count, which was filled before and covers
        // filler segments only.
        dropDiscardedRows(rows);
        if (dropped > 0) {
            qCInfo(AppLog::transcription()).noquote()
                << QStringLiteral("Live: dropped %1 filler segment(s) from chunk").arg(dropped);
        }
        if (!rows.empty()) {
            lastTranscript_ = results.front().text;
            emit lastTranscriptChanged();
            const auto context = modelContext();
            const auto currentMeeting =
                environment_.currentMeetingID ? environment_.currentMeetingID() : std::optional<QUuid>();
            // The meeting stamped when the chunk was queued wins over the current one, so a chunk
            // finished after a change of meeting still goes to its own.
            const auto meeting = resolveMeeting(context.get(), inflight.meetingID, currentMeeting);
            const auto saved = saveLiveRows(context.get(), rows, inflight.source, meeting,
                                            {[this] { emit transcriptPersisted(); },
                                             [this] { emit transcriptPersistFailed(); }});
            // The count changes once per chunk, while transcriptPersisted is emitted for each
            // stored row.
            if (saved.saved > 0) {
                transcriptCount_ += saved.saved;
                emit transcriptCountChanged();
            }
            // Called even when no row of this chunk failed, because a save that succeeded here has
            // also written the rows kept from earlier chunks.
            if (context) settleUnsavedStatements(*context, saved.unsaved);
            // A failed save does not make the chunk a failure; it was announced by
            // transcriptPersistFailed, and the failure count stays reserved for the engine.
            recordChunkSuccess();
            qCInfo(AppLog::transcription()).noquote()
                << QStringLiteral("[%1] [%2] (%3 s) %4")
                       .arg(source, AppLog::privateValue(liveSpeakerLabel(inflight.source)), elapsed,
                            AppLog::privateValue(results.front().text));
            return;
        }
        recordChunkSuccess();
        return;
    }

    const TranscriptionError& error = outcome.error();
    // A cancelled inference says nothing about the engine's health, so it shows no message and
    // leaves the failure count alone.
    if (error.isCancellation()) {
        qCInfo(AppLog::transcription()).noquote()
            << QStringLiteral("[%1] Inference cancelled for model reload").arg(source);
        return;
    }
    // The engine never gave a usable answer for this audio, so its range goes to recovery for
    // another attempt.
    if (error.kind == TranscriptionError::Kind::inferenceTimedOut && environment_.recovery) {
        environment_.recovery->recordUrgentRange(inflight.source, inflight.startTime, inflight.sampleCount);
    }
    setErrorMessage(QStringLiteral("Transcription failed: ") + error.localizedDescription());
    qCCritical(AppLog::transcription()).noquote() << "Error:" << error.localizedDescription();
    // This runs after the message is set, so that a failure which disables transcription can
    // replace it, and before the report, so that the reported count includes this failure.
    recordChunkFailure(error);
    reportError(error.reportable(), QStringLiteral("transcription.chunk"),
                QVariantMap{{QStringLiteral("model"), AppConfig::rawValue(selectedModel())},
                            {QStringLiteral("consecutive_failures"), consecutiveChunkFailures_}});
}

void TranscriptionService::endOfChunk() {
    setTranscribing(false);
    // While transcription is unavailable the queue stays untouched; a later successful load starts
    // it again.
    if (!isTranscriptionUnavailable_) processPendingChunks();
}

// ---------------------------------------------------------------- recovery chunks

void TranscriptionService::transcribeRecoveryChunk(std::vector<float> samples, AudioSource source,
                                                   const QDateTime& startTime, const QDateTime& endTime,
                                                   const std::shared_ptr<Meeting>& meeting,
                                                   std::function<void(RecoveryTranscriptionResult)> done) {
    using Kind = RecoveryTranscriptionResult::Kind;
    // A refusal calls the callback before this method returns, so the caller must be ready for an
    // answer during its own call.
    auto refuse = [&](Kind kind) {
        if (done) done(RecoveryTranscriptionResult::of(kind));
    };
    // Tested first because disabling transcription also clears isInitialized_; in the other order
    // a disabled service would answer notReady instead of unavailable.
    if (isShutDown_ || isTranscriptionUnavailable_) return refuse(Kind::unavailable);
    if (!isInitialized_) return refuse(Kind::notReady);
    // Live speech goes first: a running, waiting or scheduled chunk turns recovery away, and the
    // caller has to ask again later.
    if (isTranscribing_ || !pendingChunks_.empty() || chunkStartScheduled_) return refuse(Kind::busy);
    if (!speechEngine_) return refuse(Kind::notReady);

    setTranscribing(true);
    auto inflight = std::make_unique<InFlight>();
    inflight->recovery = true;
    inflight->sampleCount = static_cast<qint64>(samples.size());
    inflight->source = source;
    inflight->startTime = startTime;
    inflight->endTime = endTime;
    inflight->meeting = meeting;
    // The callback is moved only now, since the refusals above still needed it.
    inflight->recoveryDone = std::move(done);
    startInference(std::move(inflight), std::move(samples));
}

// Maps the outcome to a result for the recovery caller. Unlike finishLiveChunk it changes neither
// the error message nor the failure count, so poor old audio cannot disable live transcription
// through this method.
RecoveryTranscriptionResult TranscriptionService::finishRecoveryChunk(
    InFlight& inflight, std::expected<std::vector<SpeechResult>, TranscriptionError> outcome) {
    using Kind = RecoveryTranscriptionResult::Kind;
    if (!outcome) {
        const TranscriptionError& error = outcome.error();
        if (error.kind == TranscriptionError::Kind::inferenceTimedOut) {
            qCCritical(AppLog::transcription()).noquote()
                << QStringLiteral("Recovery chunk inference timed out after %1 s")
                       .arg(static_cast<qint64>(inflight.deadline));
            return RecoveryTranscriptionResult::of(Kind::timedOut);
        }
        if (error.isCancellation()) {
            qCInfo(AppLog::transcription()) << "Recovery chunk inference cancelled for model reload";
            // A cancellation means that the engine was taken away, not that the audio was tried
            // and failed, hence notReady and not failed.
            return RecoveryTranscriptionResult::of(Kind::notReady);
        }
        qCCritical(AppLog::transcription()).noquote() << "Recovery chunk failed:" << error.localizedDescription();
        return RecoveryTranscriptionResult::of(Kind::failed);
    }
    const std::vector<SpeechResult>& results = *outcome;
    if (results.empty() || results.front().text.trimmed().isEmpty()) return RecoveryTranscriptionResult::of(Kind::empty);
    if (isDegenerateRepetition(results.front().text)) {
        qCInfo(AppLog::transcription()) << "Recovery: dropped hallucinated chunk — degenerate repetition";
        return RecoveryTranscriptionResult::of(Kind::empty);
    }
    int dropped = 0;
    auto rows = rowsFromResults(results, inflight.startTime, inflight.endTime, &dropped);
    if (dropped > 0) {
        qCInfo(AppLog::transcription()).noquote()
            << QStringLiteral("Recovery: dropped %1 filler segment(s) from chunk").arg(dropped);
    }
    // A chunk in the engine when the user deleted its minutes saves nothing of them.
    dropDiscardedRows(rows);
    if (rows.empty()) return RecoveryTranscriptionResult::of(Kind::empty);
    // The journal of row ids belongs to the recovery service, and no recovery row is stored
    // without going through it.
    if (!environment_.recovery) return RecoveryTranscriptionResult::of(Kind::failed);
    const auto context = modelContext();
    auto result = saveRecoveryRows(context.get(), rows, inflight.source, inflight.meeting,
                                   environment_.recovery->transcriptIDStore(),
                                   {[this] { emit transcriptPersisted(); }, [this] { emit transcriptPersistFailed(); }});
    // No new rows are passed: a recovery row that failed has left the context. Saves that
    // succeeded may still have stored rows kept from live chunks.
    if (context) settleUnsavedStatements(*context);
    return result;
}

// ---------------------------------------------------------------- engine lifecycle

void TranscriptionService::initialize(std::function<void()> finished) {
    const QDateTime t0 = now();
    const QString modelId = AppConfig::rawValue(selectedModel());
    qCInfo(AppLog::transcription()).noquote()
        << QStringLiteral("Speech engine initializing model=%1 compute=%2 (may download on first run)...")
               .arg(modelId, toString(computeMode_));

    // The load may end after the service has been destroyed; the QPointer is then null and the
    // completion does nothing.
    QPointer<TranscriptionService> self(this);
    auto completed = [self, t0, finished](SpeechEngineResult result) {
        // After shutDown a finished load is discarded and the caller's continuation is not run.
        if (!self || self->isShutDown_) return;
        TranscriptionService& service = *self;
        if (result) {
            service.speechEngine_ = std::move(*result);
            // This has to come before the queue is processed, because processPendingChunks returns
            // at once while the service is uninitialized.
            service.setInitialized(true);
            service.setUnavailable(false);
            service.consecutiveChunkFailures_ = 0;
            service.droppedWhileUnavailableCount_ = 0;
            service.setModelDownloadError(std::nullopt);
            qCInfo(AppLog::transcription()).noquote()
                << QStringLiteral("Speech engine ready (%1 s)").arg(oneDecimal(secondsBetween(t0, now())));
            // During a reload after a hang the timed-out chunk still counts as running; the
            // finished callback below ends it, and that takes up the queue.
            if (!service.isTranscribing_) service.processPendingChunks();
            if (!service.pendingChunks_.empty() || service.isTranscribing_) {
                service.recoveryScanAwaitingDrain_ = true;
            } else {
                service.startRecoveryPass();
            }
        } else {
            const AppConfig::WhisperModel model = service.selectedModel();
            const QString message =
                result.error().kind == SpeechEngineError::Kind::modelDamaged
                    ? QStringLiteral("Couldn't read the Whisper ") + whisperModelDisplayName(model) +
                          QStringLiteral(" model file ") + whisperModelFileName(model) +
                          QStringLiteral(": it is damaged, so Quorix set it aside, and downloading it again failed. "
                                         "Check your internet connection and restart Quorix, or pick another model in "
                                         "Settings → AI & Transcription.")
                    : QStringLiteral("Couldn't download the Whisper ") + whisperModelDisplayName(model) +
                          QStringLiteral(" model. Check your internet connection and restart Quorix, or "
                                         "pick a smaller model in Settings → AI & Transcription.");
            // A failed load leaves isInitialized_ as it was. While it is false, live chunks go on
            // queueing, and the queue limits pass the oldest ones to recovery.
            service.setModelDownloadError(message);
            service.setErrorMessage(message);
            qCCritical(AppLog::transcription()).noquote()
                << "Speech engine init error:" << result.error().localizedDescription();
            reportError({QStringLiteral("SpeechEngineError"), static_cast<qint64>(result.error().kind),
                         result.error().localizedDescription()},
                        QStringLiteral("transcription.model_download"),
                        QVariantMap{{QStringLiteral("model"), AppConfig::rawValue(model)}});
        }
        // The continuation runs after success and failure alike, and only once the new state is in
        // place.
        if (finished) finished();
    };

    // Checked again here because a load can also be requested from elsewhere, and abandoned jobs
    // may still hold their engines.
    if (const int hung = hungInferenceCount(); hung >= kMaxHungInferences) {
        qCCritical(AppLog::transcription()).noquote()
            << QStringLiteral("Speech engine load refused: %1 abandoned inferences are still running").arg(hung);
        if (finished) finished();
        return;
    }
    // The default factory is stored in the environment, so later loads reuse it until configure
    // replaces the environment.
    if (!environment_.engineFactory) environment_.engineFactory = std::make_shared<WhisperSpeechEngineFactory>();
    environment_.engineFactory->create({modelId, computeOptions(computeMode_), true}, std::move(completed));
}

bool TranscriptionService::shutDown(std::chrono::milliseconds bound) {
    // The bookkeeping is done once; a further call only waits for the runner again.
    if (!isShutDown_) {
        isShutDown_ = true;
        deadlineTimer_.stop();
        // Their audio is in the segments on disk: the recovery pass transcribes it at a later start.
        if (environment_.recovery) {
            if (inFlight_ && !inFlight_->recovery) {
                environment_.recovery->recordUrgentRange(inFlight_->source, inFlight_->startTime, inFlight_->sampleCount);
            }
            for (const QueuedChunk& chunk : pendingChunks_) {
                environment_.recovery->recordUrgentRange(chunk.source, chunk.startTime,
                                                         static_cast<qint64>(chunk.samples.size()));
            }
        }
        pendingChunks_.clear();
        // A result that still arrives finds nothing in flight and is ignored.
        inFlight_.reset();
        speechEngine_.reset();
        // A last try for statements kept from failed saves; what still fails is left to recovery.
        retryUnsavedStatements();
        // When the last try fails, the retry method leaves the timer running, so it is stopped
        // here.
        saveRetryTimer_.stop();
        for (const auto& row : unsavedStatements_) {
            qCCritical(AppLog::transcription()).noquote()
                << "Statement unsaved at quit — its audio is left to recovery";
            if (environment_.recovery) {
                // Converts a row's length back into samples: 2,500 ms at 16,000 per second are
                // 40,000.
                const qint64 samples = std::llround(static_cast<double>(row->startTime().msecsTo(row->endTime())) * kSampleRate / 1000.0);
                environment_.recovery->recordUrgentRange(row->audioSource(), row->startTime(), samples);
            }
        }
    }
    // Read before the runner stops, so that quitting is logged only if an inference was running.
    const int running = InferenceRunner::runningCount();
    const bool ended = runner_.shutDown(bound);
    if (running > 0) {
        qCInfo(AppLog::transcription()).noquote()
            << (ended ? QStringLiteral("Transcription stopped for quit")
                      : QStringLiteral("Transcription did not stop within %1 ms of quit").arg(bound.count()));
    }
    return ended;
}

// Drops the engine and resets the failure state even when the mode stays the same;
// handleHungInference relies on that to get a fresh engine. The caller must call initialize
// afterwards, as nothing is loaded here.
void TranscriptionService::setComputeMode(WhisperComputeMode mode) {
    if (inFlight_ && inFlight_->job) inFlight_->job->cancel();
    if (mode != computeMode_) {
        qCCritical(AppLog::transcription()).noquote()
            << QStringLiteral("Whisper compute backend %1 → %2").arg(toString(computeMode_), toString(mode));
        breadcrumb(QStringLiteral("whisper compute backend → ") + toString(mode));
        computeMode_ = mode;
        emit computeModeChanged();
    }
    setInitialized(false);
    // Leaving the unavailable state makes enqueueChunk queue chunks again instead of dropping
    // them, ready for the next load.
    setUnavailable(false);
    consecutiveChunkFailures_ = 0;
    speechEngine_.reset();
}

// ---------------------------------------------------------------- bookkeeping

void TranscriptionService::recordChunkSuccess() {
    // The limit is on failures in a row, so a single good chunk, even a silent one, starts the
    // count again.
    consecutiveChunkFailures_ = 0;
    setErrorMessage(std::nullopt);
    emit inferenceSucceeded();
}

void TranscriptionService::recordChunkFailure(const TranscriptionError& error) {
    // A chunk that met no engine is no evidence that the model fails on this computer.
    if (error.kind == TranscriptionError::Kind::notInitialized) return;
    ++consecutiveChunkFailures_;
    if (consecutiveChunkFailures_ >= maxConsecutiveChunkFailures && !isTranscriptionUnavailable_) {
        disableAfterRepeatedFailures(error);
    }
}

void TranscriptionService::disableAfterRepeatedFailures(const TranscriptionError& error) {
    if (!pendingChunks_.empty()) {
        pendingChunks_.clear();
        emit pendingChunksChanged();
    }
    // Both flags are needed: the first keeps chunks from starting, the second makes new ones be
    // dropped instead of queued. A successful load or a call to setComputeMode ends this state.
    setInitialized(false);
    setUnavailable(true);
    const QString message = QStringLiteral("Whisper ") + whisperModelDisplayName(selectedModel()) +
                            QStringLiteral(" failed repeatedly on this computer. Pick a smaller transcription "
                                           "model in Settings → AI & Transcription, or restart Quorix to try again.");
    setModelDownloadError(message);
    setErrorMessage(message);
    qCCritical(AppLog::transcription()).noquote()
        << "Disabled transcription after repeated chunk failures:" << error.localizedDescription();
    breadcrumb(QStringLiteral("transcription disabled after repeated chunk failures"));
}

void TranscriptionService::recordDroppedWhileUnavailable() {
    ++droppedWhileUnavailableCount_;
    qCCritical(AppLog::transcription()).noquote()
        << QStringLiteral("Dropped chunk while transcription unavailable (%1 total)").arg(droppedWhileUnavailableCount_);
    // Leaves a breadcrumb for drops 1, 51, 101 and so on, so a long outage does not flood the
    // trail.
    if (droppedWhileUnavailableCount_ % 50 == 1) {
        breadcrumb(QStringLiteral("transcription unavailable — %1 chunks dropped").arg(droppedWhileUnavailableCount_));
    }
}

void TranscriptionService::startRecoveryPass() {
    if (environment_.startRecoveryPassIfIdle) environment_.startRecoveryPassIfIdle();
}

AppConfig::WhisperModel TranscriptionService::selectedModel() const {
    // A callback in the environment takes precedence and the app-wide setting is the fallback;
    // vocabulary works the same way.
    return environment_.selectedModel ? environment_.selectedModel() : AppConfig::selectedWhisperModel();
}

QStringList TranscriptionService::vocabulary() const {
    return environment_.vocabulary ? environment_.vocabulary() : ContextFilesService::shared().vocabulary();
}

std::shared_ptr<ModelContext> TranscriptionService::modelContext() const {
    // Without a callback there is no fallback store, so callers have to handle a null context.
    return environment_.modelContext ? environment_.modelContext() : nullptr;
}

void TranscriptionService::setTranscribing(bool value) {
    // The setters here emit only on a real change, so repeated calls along a failure path do not
    // send repeated signals.
    if (isTranscribing_ == value) return;
    isTranscribing_ = value;
    emit isTranscribingChanged();
}

void TranscriptionService::setInitialized(bool value) {
    if (isInitialized_ == value) return;
    isInitialized_ = value;
    emit isInitializedChanged();
}

void TranscriptionService::setUnavailable(bool value) {
    if (isTranscriptionUnavailable_ == value) return;
    isTranscriptionUnavailable_ = value;
    emit isTranscriptionUnavailableChanged();
}

void TranscriptionService::setErrorMessage(const std::optional<QString>& value) {
    if (errorMessage_ == value) return;
    errorMessage_ = value;
    emit errorMessageChanged();
}

void TranscriptionService::setModelDownloadError(const std::optional<QString>& value) {
    if (modelDownloadError_ == value) return;
    modelDownloadError_ = value;
    emit modelDownloadErrorChanged();
}

}  // namespace quorix
