/*
 * Runs one audio recovery pass: scan for segments with work, read each window of audio in chunks,
 * transcribe, link the results to meetings and finish those meetings. Control goes from
 * startPassIfIdle through runIfNeeded to runRecoveryPass, which calls recoverWindow for each
 * window, and that hands chunks that are not silent to recoverChunk. The ChunkOutcome coming back
 * decides whether a file is released, kept for a later pass, or the pass stops. Progress survives
 * in the stores: a processed or poisoned chunk is recorded first and then taken out of the urgent
 * ranges, while leftover spans are added to them. The failure count and the meeting wait are
 * shared by all chunks of a pass and start again at zero with the next one.
 */
#include "recovery/audio_recovery_service.h"

#include "capture/audio_cleanup_service.h"
#include "core/app_config.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "model/model_context.h"
#include "model/transcript.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorix {
namespace {

QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

QString folderOrTemporary(const QString& folder) {
    return folder.isEmpty() ? AppPaths::temporaryDirectory() : folder;
}

// Rounds to the nearest millisecond, so 0.0336 s moves the instant by 34 ms. Negative seconds move
// it back, which the pending speech check relies on.
QDateTime shifted(const QDateTime& instant, double seconds) {
    return instant.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

}  // namespace

// The instance is created on first use and never deleted, so it cannot be torn down during static
// destruction while other code still holds the reference.
AudioRecoveryService& AudioRecoveryService::shared() {
    static AudioRecoveryService* instance = new AudioRecoveryService(AppPaths::dataDirectory());
    return *instance;
}

AudioRecoveryService::AudioRecoveryService(const QString& folder, QObject* parent)
    : QObject(parent),
      poisonedChunkStore_(QDir(folderOrTemporary(folder)).filePath(QLatin1String(RecoveryPoisonedChunkStore::fileName))),
      processedRangeStore_(QDir(folder).filePath(QLatin1String(RecoveryProcessedRangeStore::fileName))),
      transcriptIDStore_(QDir(folder).filePath(QLatin1String(RecoveryTranscriptIDStore::fileName))),
      urgentRangeStore_(QDir(folder).filePath(QLatin1String(RecoveryUrgentRangeStore::fileName))) {}

void AudioRecoveryService::configure(AudioRecoveryEnvironment environment) { environment_ = std::move(environment); }

void AudioRecoveryService::recordUrgentRange(AudioSource source, const QDateTime& start, qint64 sampleCount) {
    auto added = urgentRangeStore_.add(source, start, sampleCount);
    if (added) return;
    qCCritical(AppLog::transcription()).noquote() << "Urgent recovery range could not persist:" << added.error();
    reportError(ReportableError{QStringLiteral("RecoveryUrgentRangeStore"), 0, added.error()},
                QStringLiteral("recovery.urgent_range"));
}

// The period ends at the moment of this call. transcribeRecoveredChunk checks the list on every
// attempt, so a deletion made while a chunk is waiting still applies to it.
void AudioRecoveryService::discardSpeechAfter(const QDateTime& cutoff) {
    deletedPeriods_.push_back({cutoff, Clock::shared()->now()});
}

std::shared_ptr<ModelContext> AudioRecoveryService::modelContext() const {
    return environment_.modelContext ? environment_.modelContext() : nullptr;
}

// The new value is stored before the signal goes out, so a listener that reads state() sees it.
// Setting an equal state emits nothing.
void AudioRecoveryService::setState(const RecoveryState& state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged();
}

void AudioRecoveryService::setHasRecoveryTask(bool value) {
    if (hasRecoveryTask_ == value) return;
    hasRecoveryTask_ = value;
    emit recoveryTaskChanged();
}

void AudioRecoveryService::setProtectedFiles(const QSet<QString>& files) {
    if (environment_.cleanup) environment_.cleanup->setProtectedFileURLs(files);
}

// Starts from the set the cleanup service holds now, not from the one this pass installed, so
// other changes made to it in the meantime are kept.
void AudioRecoveryService::unprotectFile(const QString& file) {
    if (!environment_.cleanup) return;
    QSet<QString> files = environment_.cleanup->protectedFileURLs();
    files.remove(file);
    environment_.cleanup->setProtectedFileURLs(files);
}

// With no sleep function bound, the wait polls Clock every 250 ms. It can therefore end up to one
// poll late, and a clock that jumps ahead ends it at the next poll.
QCoro::Task<> AudioRecoveryService::sleep(double seconds) {
    if (environment_.sleep) {
        auto waiting = environment_.sleep(seconds);
        co_await waiting;
        co_return;
    }
    const QDateTime start = Clock::shared()->now();
    const auto total = static_cast<qint64>(seconds * 1000.0);
    while (start.msecsTo(Clock::shared()->now()) < total) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(250));
    }
}

// ---------------------------------------------------------------- pass

bool AudioRecoveryService::startPassIfIdle() {
    if (hasRecoveryTask_) return false;
    // The flag must be set before the call: a QCoro task starts running at once, and a pass that
    // finished without suspending would clear the flag before it was set, leaving it stuck at
    // true.
    setHasRecoveryTask(true);
    runIfNeeded();
    return true;
}

// Clears the flag however the pass ended, as an aborted pass also returns normally. The guarded
// pointer is checked because the service may be destroyed while the pass is suspended.
QCoro::Task<> AudioRecoveryService::runIfNeeded() {
    QPointer<AudioRecoveryService> self(this);
    auto pass = runRecoveryPass();
    co_await pass;
    if (self) self->setHasRecoveryTask(false);
}

QCoro::Task<> AudioRecoveryService::runRecoveryPass() {
    setState({Phase::scanning});
    recoveryFailures_ = 0;
    meetingDeferralTotal_ = 0;
    meetingDeferralCapLogged_ = false;

    auto scanning = scan();
    const Scan found = co_await scanning;
    QSet<QString> files;
    for (const RecoverySegmentWork& item : found.work) files.insert(item.segment.url);
    // Replaces the whole protected set before any audio is read, so the files with work are
    // covered from the start of the pass. They are released one by one as their segments settle.
    setProtectedFiles(files);

    if (found.work.empty()) {
        // Even without audio work, statements still in the journal from an earlier pass may need
        // linking. Finishing is then restricted to the meetings this linking created, and
        // interrupted meetings are included only if the scan was complete.
        auto linking = linkRecoveredTranscripts({});
        const QSet<QUuid> created = co_await linking;
        auto finishing = finishRecoveredMeetings(created, found.complete);
        co_await finishing;
        pruneRecordsOfGoneFiles(found.segments, found.urgent);
        setState({Phase::idle});
        co_return;
    }

    const auto total = static_cast<qint64>(found.work.size());
    qCInfo(AppLog::transcription()).noquote() << QStringLiteral("Recovery pass: %1 segment(s) to re-transcribe").arg(total);
    addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("recovery"),
                  QStringLiteral("audio recovery started: %1 segments").arg(total));
    setState({Phase::recovering, 0, total});
    QList<QUuid> recovered;
    bool earlierRunDone = true;

    for (qint64 i = 0; i < total; ++i) {
        // This reference points into found, which lives in the coroutine frame, so it stays valid
        // across the awaits. Do not move found away before the loop has ended.
        const RecoverySegmentWork& item = found.work[static_cast<size_t>(i)];
        bool leftOver = false;
        for (const RecoveryTimeRange& window : item.windows) {
            auto recovering = recoverWindow(item, window, recovered);
            const ChunkOutcome outcome = co_await recovering;
            if (outcome == ChunkOutcome::abortPass) {
                // An abort leaves this file and those after it in the protected set, and passes
                // false so that meetings interrupted in an earlier run are not closed yet.
                auto finishing = finishPass(recovered, true, false, found);
                co_await finishing;
                co_return;
            }
            if (outcome == ChunkOutcome::leftOver) leftOver = true;
        }
        // A segment with chunks left for a later pass stays out of audio maintenance's reach.
        if (!leftOver) unprotectFile(item.segment.url);
        // A leftover in a segment of the current run does not hold interrupted meetings back; one
        // in an earlier run's segment does.
        if (leftOver && isEarlierRunSegment(item.segment)) earlierRunDone = false;
        setState({Phase::recovering, i + 1, total});
        // A zero wait returns to the event loop, so the main thread can handle other events
        // between segments.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    auto finishing = finishPass(recovered, false, earlierRunDone, found);
    co_await finishing;
}

QCoro::Task<AudioRecoveryService::ChunkOutcome> AudioRecoveryService::recoverWindow(const RecoverySegmentWork& item,
                                                                                     RecoveryTimeRange window,
                                                                                     QList<QUuid>& recovered) {
    const QString name = fileNameOf(item.segment.url);
    // One chunk is read at a time: no buffer is ever longer than a chunk, however long the window
    // or the length the file's header claims.
    const double windowOffset = secondsBetween(item.segment.start, window.start);
    // Converts the window to samples at 16 kHz. A 75 s window has 1,200,000 samples and is read in
    // steps of 480,000, 480,000 and 240,000. If it starts 60 s into the segment, the reads begin
    // at 60, 90 and 120 s of the file.
    const qint64 windowSamples = std::llround(secondsBetween(window.start, window.end) * 16000.0);
    ChunkOutcome result = ChunkOutcome::settled;
    // Silent chunks in a row are marked processed together, once the run ends.
    std::optional<RecoveryChunkWindow> silence;
    // Does nothing when no silent run is pending, so it can be called before every chunk with
    // sound and once more at the end.
    const auto markSilence = [&] {
        if (silence) markChunkProcessed(*silence, item.segment);
        silence.reset();
    };
    for (qint64 begin = 0; begin < windowSamples; begin += chunkSamples) {
        const qint64 wanted = std::min(chunkSamples, windowSamples - begin);
        const double offset = static_cast<double>(begin) / 16000.0;
        auto reading =
            readAudioWindowDetached(item.segment.url, windowOffset + offset, static_cast<double>(wanted) / 16000.0);
        std::optional<std::vector<float>> samples = co_await reading;
        if (!samples) {
            qCCritical(AppLog::transcription()).noquote()
                << QStringLiteral("Recovery: couldn't read %1 — skipping").arg(name);
            // Everything from this chunk to the end of the window is remembered, not just the
            // chunk, because the loop stops here. Silence found before it is still recorded after
            // the loop.
            rememberLeftOver(item.segment.source, {shifted(window.start, offset), window.end});
            result = ChunkOutcome::leftOver;
            break;
        }
        const auto read = static_cast<qint64>(samples->size());
        // Chunks are laid out over the samples actually read, which may be fewer than wanted.
        // Those that timed out in the past are dropped by their key.
        const auto chunks =
            unpoisonedChunks(recoveryChunkWindows(samples->size(), shifted(window.start, offset), samples->size()), name,
                             item.segment.start, poisonedChunkStore_.poisonedKeys());
        for (const RecoveryChunkWindow& chunk : chunks) {
            if (rootMeanSquare(samples->data(), samples->size()) <= silenceThreshold) {
                // A run grows only when the chunks touch. Silence from 0 to 30 s and from 30 to 60
                // s becomes one record of 0 to 60 s, while a skipped chunk in between starts a new
                // run, so the gap is not marked as processed.
                if (silence && silence->end == chunk.start) {
                    silence->end = chunk.end;
                } else {
                    markSilence();
                    silence = chunk;
                }
                continue;
            }
            // The pending run is stored before the chunk is transcribed, so an abort just below
            // loses no silence already found.
            markSilence();
            auto recovering = recoverChunk(item, chunk, std::move(*samples), recovered);
            const ChunkOutcome outcome = co_await recovering;
            if (outcome == ChunkOutcome::abortPass) co_return outcome;
            if (outcome == ChunkOutcome::leftOver) {
                rememberLeftOver(item.segment.source, {chunk.start, chunk.end});
                result = outcome;
            }
        }
        // A read of 100,000 samples where 480,000 were wanted means there is nothing further to
        // read, even if the window reaches beyond it.
        if (read < wanted) break;  // the file's readable audio ends here
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    markSilence();
    co_return result;
}

// The span counts as known only if a single record of the same source covers it whole. This keeps
// a span that fails in pass after pass from being added each time.
void AudioRecoveryService::rememberLeftOver(AudioSource source, const RecoveryTimeRange& span) {
    const auto& known = urgentRangeStore_.records();
    const bool remembered = std::any_of(known.begin(), known.end(), [&](const RecoveryUrgentRange& range) {
        return range.source == source && range.start <= span.start && range.end >= span.end;
    });
    // One millisecond is 16 samples, so a 30 s span gives 30,000 * 16 = 480,000.
    if (!remembered) recordUrgentRange(source, span.start, span.start.msecsTo(span.end) * 16);
}

// Without a valid launch time every segment counts as an earlier run's here, so any leftover keeps
// interrupted meetings open.
bool AudioRecoveryService::isEarlierRunSegment(const AudioSegmentWindow& segment) const {
    return !environment_.launchedAt.isValid() || segment.start < environment_.launchedAt;
}

QCoro::Task<AudioRecoveryService::ChunkOutcome> AudioRecoveryService::recoverChunk(
    const RecoverySegmentWork& item, const RecoveryChunkWindow& chunk, std::vector<float> samples,
    QList<QUuid>& recovered) {
    using Kind = RecoveryTranscriptionResult::Kind;
    auto transcribing = transcribeRecoveredChunk(std::move(samples), item.segment.source, chunk.start, chunk.end);
    const RecoveryTranscriptionResult result = co_await transcribing;
    // Turns a transcription result into bookkeeping. Text and empty results both mark the chunk
    // processed, as an empty one would otherwise come up again in the next scan.
    switch (result.kind) {
    case Kind::transcribed:
        recovered.append(result.firstID);
        markChunkProcessed(chunk, item.segment);
        co_return ChunkOutcome::settled;
    case Kind::empty:
        markChunkProcessed(chunk, item.segment);
        co_return ChunkOutcome::settled;
    case Kind::busy:
    // These two arrive here only when live speech is pending or no transcribe function is bound.
    // The same answers from the engine are retried inside transcribeRecoveredChunk.
    case Kind::notReady:
        co_return ChunkOutcome::leftOver;
    case Kind::unavailable:
        qCCritical(AppLog::transcription()) << "Recovery aborted — transcription breaker opened mid-pass";
        co_return ChunkOutcome::abortPass;
    case Kind::timedOut:
        // A timeout is settled rather than left over: the poisoned key makes later passes skip the
        // chunk instead of running into the same timeout.
        poisonChunk(chunk, item.segment);
        co_return ChunkOutcome::settled;
    case Kind::failed:
        ++recoveryFailures_;
        // Failures add up over the whole pass, not per segment. With a limit of 3, the first two
        // leave their chunk for later and the third stops the pass.
        if (recoveryFailures_ > maxRecoveryFailures - 1) {
            qCCritical(AppLog::transcription()).noquote()
                << QStringLiteral("Recovery aborted — %1 chunk failures").arg(recoveryFailures_);
            co_return ChunkOutcome::abortPass;
        }
        co_return ChunkOutcome::leftOver;
    }
    co_return ChunkOutcome::leftOver;
}

// Loops until the chunk has a final answer, and repeats all checks after every wait because a
// meeting, new speech or a deletion may have come up meanwhile. The service may also be gone after
// a wait, so self is tested before any member is used again.
QCoro::Task<RecoveryTranscriptionResult> AudioRecoveryService::transcribeRecoveredChunk(std::vector<float> samples,
                                                                                        AudioSource source,
                                                                                        QDateTime start, QDateTime end) {
    using Kind = RecoveryTranscriptionResult::Kind;
    QPointer<AudioRecoveryService> self(this);
    while (true) {
        if (environment_.isInMeeting && environment_.isInMeeting()) {
            // The allowance belongs to the pass, not the chunk. At 30 s a step it is used up after
            // 120 waits, and from then on chunks go ahead during meetings.
            if (meetingDeferralTotal_ < meetingWaitCap) {
                meetingDeferralTotal_ += meetingWaitStep;
                auto waiting = sleep(meetingWaitStep);
                co_await waiting;
                if (!self) co_return RecoveryTranscriptionResult::of(Kind::failed);
                continue;
            }
            if (!meetingDeferralCapLogged_) {
                meetingDeferralCapLogged_ = true;
                qCCritical(AppLog::transcription()).noquote()
                    << QStringLiteral("Recovery deferral cap reached (%1 min) — proceeding during meeting at utility priority")
                           .arg(static_cast<qint64>(meetingWaitCap / 60));
                addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("recovery"),
                              QStringLiteral("recovery deferral cap tripped — proceeding during meeting"));
            }
        }
        if (environment_.pendingSpeechStart) {
            const auto pending = environment_.pendingSpeechStart(source, Clock::shared()->now());
            // Live speech takes precedence. With buffered speech starting at 12:00:10 and a guard
            // of 2 s, a chunk ending at 12:00:09 is past 12:00:08 and is put off, while one ending
            // at 12:00:08 goes ahead.
            if (pending && end > shifted(*pending, -pendingSpeechGuard)) co_return RecoveryTranscriptionResult::of(Kind::busy);
        }
        if (!environment_.transcribe) co_return RecoveryTranscriptionResult::of(Kind::notReady);
        // The user may have deleted part of the chunk while it waited.
        const RecoveryTimeRange kept = outsidePeriods({start, end}, deletedPeriods_);
        if (kept.end <= kept.start) co_return RecoveryTranscriptionResult::of(Kind::empty);
        // Cuts the samples to match the kept span. If the first 10 s of a 30 s chunk are kept,
        // first is 0 and last is 10,000 * 16 = 160,000. Both are capped at the buffer size, as the
        // audio may be shorter than its span.
        if (kept != RecoveryTimeRange{start, end}) {
            const auto first = std::min(samples.size(), static_cast<std::size_t>(start.msecsTo(kept.start) * 16));
            const auto last = std::min(samples.size(), static_cast<std::size_t>(start.msecsTo(kept.end) * 16));
            samples = std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(first),
                                         samples.begin() + static_cast<std::ptrdiff_t>(std::max(first, last)));
            // The span has to shrink together with the samples. Otherwise the next attempt would
            // work out its cut from the old start and apply it to a buffer already cut.
            start = kept.start;
            end = kept.end;
            if (samples.empty()) co_return RecoveryTranscriptionResult::of(Kind::empty);
        }
        // The samples are passed as a copy, since a busy engine means sending them again after the
        // wait.
        auto transcribing = environment_.transcribe(samples, source, start, end);
        const RecoveryTranscriptionResult result = co_await transcribing;
        if (!self) co_return RecoveryTranscriptionResult::of(Kind::failed);
        if (result.kind != Kind::busy && result.kind != Kind::notReady) co_return result;
        auto waiting = sleep(retryWait);
        co_await waiting;
        if (!self) co_return RecoveryTranscriptionResult::of(Kind::failed);
    }
}

// The urgent range is reduced only after the processed range is stored. If that write fails, the
// urgent range stays and the span is still known as work.
void AudioRecoveryService::markChunkProcessed(const RecoveryChunkWindow& chunk, const AudioSegmentWindow& segment) {
    auto recorded = processedRangeStore_.add(segment, {chunk.start, chunk.end}, Clock::shared()->now());
    if (recorded) recorded = urgentRangeStore_.subtract(segment.source, chunk.start, chunk.end);
    if (!recorded) {
        qCCritical(AppLog::transcription()).noquote()
            << QStringLiteral("Recovery processed range could not persist file=%1 error=%2")
                   .arg(fileNameOf(segment.url), recorded.error());
    }
}

void AudioRecoveryService::poisonChunk(const RecoveryChunkWindow& chunk, const AudioSegmentWindow& segment) {
    const QString name = fileNameOf(segment.url);
    const double offset = secondsBetween(segment.start, chunk.start);
    const double duration = secondsBetween(chunk.start, chunk.end);
    // The key is the file name with the chunk's offset and length in seconds, for example 90.000
    // and 30.000. The offset counts from the start of the segment, the same start recoverWindow
    // passes when it filters chunks.
    const auto key = RecoveryPoisonedChunkKey::fromSeconds(name, offset, duration);
    auto recorded = poisonedChunkStore_.add(key, AppConfig::appVersion(), Clock::shared()->now());
    if (recorded) recorded = urgentRangeStore_.subtract(segment.source, chunk.start, chunk.end);
    if (recorded) {
        qCCritical(AppLog::transcription()).noquote()
            << QStringLiteral("Recovery poisoned chunk persisted file=%1 offset=%2s duration=%3s")
                   .arg(name, QString::asprintf("%.3f", offset), QString::asprintf("%.3f", duration));
    } else {
        qCCritical(AppLog::transcription()).noquote()
            << QStringLiteral("Recovery poisoned chunk could not persist file=%1 offset=%2s error=%3")
                   .arg(name, QString::asprintf("%.3f", offset), recorded.error());
    }
}

void AudioRecoveryService::pruneRecordsOfGoneFiles(const std::vector<AudioSegmentWindow>& segments,
                                                   const std::vector<RecoveryUrgentRange>& listedWith) {
    // An empty listing may be a folder that is away for a while; its records wait for it.
    if (segments.empty()) return;
    std::vector<RecoveryUrgentRange> spans;
    for (const AudioSegmentWindow& segment : segments) {
        spans.push_back({segment.source, segment.start, shifted(segment.start, segment.duration)});
    }
    // The two prunings are independent: a failure here is logged and the processed ranges below
    // are still pruned.
    if (auto pruned = urgentRangeStore_.keepOverlapping(spans, listedWith); !pruned) {
        qCCritical(AppLog::transcription()).noquote() << "Urgent recovery ranges could not be pruned:" << pruned.error();
    }
    if (auto pruned = processedRangeStore_.keepSegments(segments); !pruned) {
        qCCritical(AppLog::transcription()).noquote() << "Processed recovery ranges could not be pruned:" << pruned.error();
    }
}

// The list and the scan are taken by value, so the coroutine owns them across its suspensions.
QCoro::Task<> AudioRecoveryService::finishPass(QList<QUuid> recoveredIDs, bool aborted, bool earlierRunDone,
                                               Scan found) {
    QPointer<AudioRecoveryService> self(this);
    // Linking comes before finishing, so that recovered statements already belong to their
    // meetings when those are titled and summarised.
    auto linking = linkRecoveredTranscripts(recoveredIDs);
    co_await linking;
    if (!self) co_return;
    const auto count = static_cast<qint64>(recoveredIDs.size());
    // Listeners see the pass as finished here, but the running flag stays set until the meetings
    // below are done, so no second pass can start in between.
    setState({Phase::finished, 0, 0, count});
    const QString outcome = aborted ? QStringLiteral("aborted") : QStringLiteral("finished");
    qCInfo(AppLog::transcription()).noquote()
        << QStringLiteral("Recovery pass %1: %2 transcript(s) recovered").arg(outcome).arg(count);
    addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("recovery"),
                  QStringLiteral("audio recovery %1: %2 transcripts").arg(outcome).arg(count));
    pruneRecordsOfGoneFiles(found.segments, found.urgent);
    // An interrupted meeting waits for a pass that leaves nothing of its run for later.
    auto finishing = finishRecoveredMeetings(std::nullopt, earlierRunDone && !aborted);
    co_await finishing;
}

}  // namespace quorix
