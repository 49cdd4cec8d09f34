#pragma once

#include "model/audio_source.h"
#include "recovery/recovery_linkage_plan.h"
#include "recovery/recovery_planning.h"
#include "recovery/recovery_poisoned_chunk_store.h"
#include "recovery/recovery_processed_range_store.h"
#include "recovery/recovery_transcript_id_store.h"
#include "recovery/recovery_transcription_result.h"
#include "recovery/recovery_urgent_range_store.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class AudioCleanupService;
class ModelContainer;
class ModelContext;

// What audio recovery needs from the services around it. The app binds them at start-up; a
// member left empty means: no store (nothing to do), no audio folder, transcription refused
// (notReady), nothing buffered, no meeting, no running post-meeting task, no protected set.
struct AudioRecoveryEnvironment {
    std::function<std::shared_ptr<ModelContext>()> modelContext;      // the store's main context
    std::function<std::shared_ptr<ModelContainer>()> container;       // for the off-main-thread snapshot
    std::function<QString()> audioDirectory;                          // capture's segment folder
    // Live transcription of one recovery chunk (samples, source, start, end).
    std::function<QCoro::Task<RecoveryTranscriptionResult>(std::vector<float>, AudioSource, QDateTime, QDateTime)>
        transcribe;
    // The start of the speech voice-activity detection still buffers for a source.
    std::function<std::optional<QDateTime>(AudioSource, QDateTime)> pendingSpeechStart;
    // The live speech transcription holds on its way to statements (chunks queued or in the
    // engine, statements kept from failed saves): it will be covered without a pass.
    std::function<std::vector<std::pair<AudioSource, RecoveryTimeRange>>()> speechInHand;
    std::function<bool()> isInMeeting;
    // A meeting whose post-meeting work (attribution, summary) is still running.
    std::function<bool(QUuid)> isPostMeetingTaskRunning;
    AudioCleanupService* cleanup = nullptr;                           // its protected set
    // Waits this many seconds (a monotonic wait; tests pass their own). Empty: Clock-driven wait.
    std::function<QCoro::Task<>(double)> sleep;
    // When this run of the app began: segments begun before it were written by an earlier run,
    // which can no longer add to them nor transcribe them. Invalid: every segment counts as this run's.
    QDateTime launchedAt;
};

// Audio recovery: finds recorded audio that never became statements (a crash, a timed-out or
// dropped live chunk), keeps those segment files out of audio maintenance's reach, transcribes
// them again in 30-second chunks when transcription is idle, links the statements to meetings
// (or new "Recovered session" meetings) and finishes those meetings. Main thread only; listing
// and reading audio and the linkage snapshot run on the thread pool.
class AudioRecoveryService : public QObject {
    Q_OBJECT

public:
    enum class Phase { idle, scanning, recovering, finished };
    struct RecoveryState {
        Phase phase = Phase::idle;
        qint64 completed = 0;             // recovering
        qint64 total = 0;                 // recovering
        qint64 transcriptsRecovered = 0;  // finished
        bool operator==(const RecoveryState&) const = default;
    };

    static constexpr qint64 maxRecoveryFailures = 3;
    static constexpr qint64 chunkSamples = 480'000;  // 30 s at 16 kHz
    static constexpr float silenceThreshold = 0.005f;
    static constexpr double meetingWaitStep = 30;
    static constexpr double meetingWaitCap = 3600;
    static constexpr double retryWait = 5;
    static constexpr double pendingSpeechGuard = 2;

    // The process-wide instance over AppPaths::dataDirectory().
    static AudioRecoveryService& shared();
    // A service whose four files live in `folder` (tests).
    explicit AudioRecoveryService(const QString& folder, QObject* parent = nullptr);

    void configure(AudioRecoveryEnvironment environment);

    // Appends the span of `source` from start to start + sampleCount / 16,000 s to the urgent
    // ranges. Never fails to the caller: a failed write is logged and reported, and the range lost.
    void recordUrgentRange(AudioSource source, const QDateTime& start, qint64 sampleCount);

    // The user deleted what was recorded after `cutoff`: no chunk of a running pass is transcribed
    // over the deleted period from now on (a chunk reaching into it is cut at its edge). Whatever
    // a chunk already in the engine gives for the period, transcription drops as for live chunks.
    void discardSpeechAfter(const QDateTime& cutoff);

    // Start-up: replaces the protected set with the segment files that have recovery work.
    QCoro::Task<> protectUntranscribedSegments();

    // Starts a pass unless one runs; true when it started one.
    bool startPassIfIdle();
    // One pass to its end; clears the running flag. Called through startPassIfIdle().
    QCoro::Task<> runIfNeeded();

    // The segments with work, oldest first. A failed statement fetch means no work this time.
    QCoro::Task<std::vector<RecoverySegmentWork>> scanForRecoveryWork();

    // For audio maintenance: the segment files a fresh scan lists that have no work and are not
    // protected, or nothing when recovery cannot tell (no store, or the statements could not be
    // read). Only these may ever be removed.
    QCoro::Task<std::optional<QSet<QString>>> segmentsDoneWith();

    // The work of one segment given the covered spans, or none (pure). A segment of an earlier
    // run (begun before `launchedAt`) is taken at once, and everything after its source's last
    // statement in it is work, however short: that run died with it buffered, queued or in inference.
    static std::optional<RecoverySegmentWork> recoveryWork(
        const AudioSegmentWindow& segment, const QDateTime& now, const QDateTime& launchedAt,
        const std::vector<std::pair<AudioSource, RecoveryTimeRange>>& transcripts,
        const std::vector<std::pair<QString, RecoveryTimeRange>>& processed,
        const std::vector<std::pair<AudioSource, RecoveryTimeRange>>& urgent);

    // The work of every segment (in start order) against statements, processed spans and urgent
    // ranges in any order: one walk through each, in time order (pure).
    static std::vector<RecoverySegmentWork> planRecoveryWork(
        const std::vector<AudioSegmentWindow>& segments,
        const std::vector<std::pair<AudioSource, RecoveryTimeRange>>& statements,
        const std::vector<RecoveryProcessedRangeRecord>& processed, const std::vector<RecoveryUrgentRange>& urgent,
        const QDateTime& now, const QDateTime& launchedAt);

    // Links the given statements and those still in the journal to meetings; the meetings it created.
    QCoro::Task<QSet<QUuid>> linkRecoveredTranscripts(QList<QUuid> recoveredIDs);
    // Applies a snapshot on the main context in batches of 100, each checked against its rows;
    // the meetings it created, or the first fetch or save error.
    QCoro::Task<std::expected<QSet<QUuid>, QString>> applyLinkage(RecoveryLinkageSnapshot snapshot,
                                                                  std::shared_ptr<ModelContext> context);
    // Attribution, an automatic title, summary and "ready" for every "processing" meeting without
    // a summary (only those in `restrictedTo` when given), one at a time; skips meetings whose
    // post-meeting work runs. A meeting an earlier run left recording ("processing" with no end)
    // is taken only `interruptedToo`, when recovery has transcribed all that run left: it is then
    // closed at its last statement first (one without statements only becomes "ready").
    QCoro::Task<> finishRecoveredMeetings(std::optional<QSet<QUuid>> restrictedTo, bool interruptedToo = false);

    const RecoveryState& state() const { return state_; }
    bool hasRecoveryTask() const { return hasRecoveryTask_; }
    qint64 recoveryFailures() const { return recoveryFailures_; }
    double meetingDeferralTotal() const { return meetingDeferralTotal_; }
    bool meetingDeferralCapLogged() const { return meetingDeferralCapLogged_; }

    RecoveryPoisonedChunkStore& poisonedChunkStore() { return poisonedChunkStore_; }
    RecoveryProcessedRangeStore& processedRangeStore() { return processedRangeStore_; }
    RecoveryTranscriptIDStore& transcriptIDStore() { return transcriptIDStore_; }
    RecoveryUrgentRangeStore& urgentRangeStore() { return urgentRangeStore_; }

signals:
    void stateChanged();
    void recoveryTaskChanged();

private:
    struct Scan {
        std::vector<AudioSegmentWindow> segments;  // every listed segment
        std::vector<RecoverySegmentWork> work;
        bool complete = false;                     // the folder was listed and the statements read
        std::vector<RecoveryUrgentRange> urgent;   // the urgent ranges as they were before the listing
    };
    enum class ChunkOutcome { settled, leftOver, abortPass };

    QCoro::Task<Scan> scan();
    QCoro::Task<> runRecoveryPass();
    // Reads and transcribes one window of a segment chunk by chunk: settled, leftOver (something
    // is left for a later pass) or abortPass.
    QCoro::Task<ChunkOutcome> recoverWindow(const RecoverySegmentWork& item, RecoveryTimeRange window,
                                            QList<QUuid>& recovered);
    QCoro::Task<ChunkOutcome> recoverChunk(const RecoverySegmentWork& item, const RecoveryChunkWindow& chunk,
                                           std::vector<float> samples, QList<QUuid>& recovered);
    QCoro::Task<RecoveryTranscriptionResult> transcribeRecoveredChunk(std::vector<float> samples, AudioSource source,
                                                                      QDateTime start, QDateTime end);
    void markChunkProcessed(const RecoveryChunkWindow& chunk, const AudioSegmentWindow& segment);
    void poisonChunk(const RecoveryChunkWindow& chunk, const AudioSegmentWindow& segment);
    // `earlierRunDone`: no audio of an earlier run is left for a later pass.
    QCoro::Task<> finishPass(QList<QUuid> recoveredIDs, bool aborted, bool earlierRunDone, Scan found);
    bool isEarlierRunSegment(const AudioSegmentWindow& segment) const;
    // A span left for a later pass (not transcribed yet, or unreadable) becomes an urgent range, so
    // the next scan takes it whatever the statements around it: a statement of a later chunk would
    // otherwise hide a stretch shorter than a minute for good, and an interrupted meeting would be
    // closed before that speech is in it.
    void rememberLeftOver(AudioSource source, const RecoveryTimeRange& span);
    // Drops the records of segment files the scan did not list; of the urgent ranges only those
    // recorded before the listing (`listedWith`), as later ones may lie past a listed file's end.
    void pruneRecordsOfGoneFiles(const std::vector<AudioSegmentWindow>& segments,
                                 const std::vector<RecoveryUrgentRange>& listedWith);
    QCoro::Task<std::expected<void, QString>> deleteHallucinatedGroup(const RecoveryLinkageSnapshot& snapshot,
                                                                     const std::vector<int>& indexes,
                                                                     const std::shared_ptr<ModelContext>& context);
    QCoro::Task<> sleep(double seconds);

    void setState(const RecoveryState& state);
    void setHasRecoveryTask(bool value);
    void setProtectedFiles(const QSet<QString>& files);
    void unprotectFile(const QString& file);
    std::shared_ptr<ModelContext> modelContext() const;

    AudioRecoveryEnvironment environment_;
    std::vector<RecoveryTimeRange> deletedPeriods_;  // (start, end] of recordings the user deleted
    RecoveryState state_;
    bool hasRecoveryTask_ = false;
    qint64 recoveryFailures_ = 0;
    double meetingDeferralTotal_ = 0;
    bool meetingDeferralCapLogged_ = false;

    RecoveryPoisonedChunkStore poisonedChunkStore_;
    RecoveryProcessedRangeStore processedRangeStore_;
    RecoveryTranscriptIDStore transcriptIDStore_;
    RecoveryUrgentRangeStore urgentRangeStore_;
};

}  // namespace quorix
