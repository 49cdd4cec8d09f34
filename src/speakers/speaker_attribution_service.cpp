/*
 * Works out who spoke each statement of a meeting and writes the result to its transcripts. A pass
 * gathers the audio around the statements of one source, has it diarized, maps the voices back to
 * wall time, and then matches, numbers or removes statements before a single save. Passes run one
 * at a time, guarded by the attributing flag, and share one stop source that quitting, deletion of
 * the meeting and destruction all use. Coroutines resume after other code has run, so the service,
 * the meeting and the statements are checked again after waits.
 */
#include "speakers/speaker_attribution_service.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "core/pool_task.h"
#include "meetings/meeting_store_access.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/store_notifications.h"
#include "model/transcript.h"
#include "speakers/diarization_service.h"
#include "speakers/echo_evidence.h"
#include "speakers/speaker_id_service.h"
#include "speakers/voice_snippet_writer.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

namespace quorix {

using namespace attribution;

namespace {

constexpr double kSampleRate = 16000.0;
// The longest stretch of a statement compared for echo evidence.
constexpr double kEchoEvidenceSeconds = 30.0;

const std::array<AudioSource, 2> kSourceOrder = {AudioSource::microphone, AudioSource::systemAudio};

// Returns a list of its own, so a caller can remove statements from the meeting while looping over
// it.
std::vector<std::shared_ptr<Transcript>> statementsOf(const Meeting& meeting, AudioSource source) {
    std::vector<std::shared_ptr<Transcript>> statements;
    for (const auto& statement : meeting.transcripts()) {
        if (storedAudioSource(statement->audioSourceRaw()) == source) statements.push_back(statement);
    }
    return statements;
}

QDateTime windowEnd(const AudioSegmentWindow& window) { return addSeconds(window.start, window.duration); }

// The source's audio from `start` to `end`, silence where no segment covers it.
std::vector<float> readSpan(const std::vector<AudioSegmentWindow>& windows, AudioSource source, const QDateTime& start,
                            const QDateTime& end) {
    // An end before the start gives an empty result instead of a huge unsigned length; 2.5 s gives
    // 40000 samples.
    const auto length = static_cast<std::size_t>(std::max<long long>(0, std::llround(secondsBetween(start, end) * kSampleRate)));
    std::vector<float> samples(length, 0.0f);
    for (const AudioSegmentWindow& window : windows) {
        if (window.source != source) continue;
        const QDateTime pieceStart = std::max(window.start, start);
        const QDateTime pieceEnd = std::min(windowEnd(window), end);
        if (!(pieceEnd > pieceStart)) continue;
        const auto piece = readAudioWindowNow(window.url, secondsBetween(window.start, pieceStart),
                                              secondsBetween(pieceStart, pieceEnd));
        // An unreadable piece stays silent, and later pieces still land at their own time.
        if (!piece) continue;
        // The place follows from wall time, not from what was copied before: a piece starting 1.5
        // s after the start goes to sample 24000.
        const auto offset = static_cast<std::size_t>(std::max<long long>(0, std::llround(secondsBetween(start, pieceStart) * kSampleRate)));
        if (offset >= samples.size()) continue;
        // Rounding can make a piece slightly longer than the room left, so the copy is cut at the
        // end of the buffer.
        const std::size_t count = std::min(piece->size(), samples.size() - offset);
        std::copy_n(piece->begin(), count, samples.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return samples;
}

// Whether the microphone audio of the statement follows the system audio at an acoustic delay.
bool hasEchoEvidence(const std::vector<AudioSegmentWindow>& windows, const QDateTime& start, const QDateTime& end) {
    // A 40 s statement is judged by its first 30 s, which bounds the reading and the correlation
    // work.
    const QDateTime stop = std::min(end, addSeconds(start, kEchoEvidenceSeconds));
    const std::vector<float> microphone = readSpan(windows, AudioSource::microphone, start, stop);
    // The system audio starts earlier by the largest delay but ends at the same moment. For a 30 s
    // stretch that makes 3030 system frames against 3000 microphone frames, which leaves room for
    // all 30 frames of delay.
    const std::vector<float> system =
        readSpan(windows, AudioSource::systemAudio, addSeconds(start, -echo::kMaximumDelaySeconds), stop);
    return echo::isEcho(microphone, system);
}

// Stores the floats in the machine's byte order with no header, so a reader has to derive the
// count from the byte length.
QByteArray rawFloats(const std::vector<float>& values) {
    QByteArray bytes(static_cast<qsizetype>(values.size() * sizeof(float)), Qt::Uninitialized);
    std::memcpy(bytes.data(), values.data(), values.size() * sizeof(float));
    return bytes;
}

}  // namespace

// What diarization found in one source. The cluster IDs tie the three parts together and are
// looked up per source, so the two sources must not be mixed.
struct SpeakerAttributionService::SourceClusters {
    std::vector<TimedCluster> clusters;
    CentroidMap centroids;
    DurationMap talkTime;
};

// Totals over both sources, held by the running pass and filled in by labelSource() through a
// reference.
struct SpeakerAttributionService::PassCounts {
    int labelled = 0;
    int removed = 0;
};

SpeakerAttributionService::SpeakerAttributionService(AttributionEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    // A deletion becomes visible through a save, so each save notification is a chance to end a
    // pass that has lost its meeting.
    connect(StoreNotifications::shared(), &StoreNotifications::didSave, this,
            &SpeakerAttributionService::stopPassIfMeetingDeleted);
}

// Ends the engine's work early. A coroutine still suspended then finds either its guarded pointer
// null or its token stopped when it resumes.
SpeakerAttributionService::~SpeakerAttributionService() { passStop_.request_stop(); }

SpeakerAttributionService& SpeakerAttributionService::shared() {
    // The instance is never deleted, so its destructor does not run at exit; shutDown() has to
    // stop a running pass at quit.
    static auto* instance = new SpeakerAttributionService();
    return *instance;
}

// A pass reads the environment at several steps, so a change made during a pass takes effect from
// the next read on.
void SpeakerAttributionService::configure(AttributionEnvironment environment) { environment_ = std::move(environment); }

void SpeakerAttributionService::shutDown() {
    // The flag is never reset. It is set even when no pass runs, so that callers waiting in
    // attribute() give up when they wake and later calls return at once.
    isShutDown_ = true;
    if (isAttributing_ && !passStop_.stop_requested()) {
        qCInfo(AppLog::diarization()) << "Attribution: stopping the pass for quit";
        passStop_.request_stop();
    }
}

void SpeakerAttributionService::stopPassIfMeetingDeleted() {
    // Saves can be frequent, so the cheap checks come before the fetch.
    if (!isAttributing_ || passStop_.stop_requested()) return;
    const auto context = environment_.mainContext ? environment_.mainContext() : nullptr;
    // Without a context the deletion can't be established, and the pass goes on.
    if (!context || fetchMeeting(context, passMeetingID_)) return;
    qCInfo(AppLog::diarization()) << "Attribution: meeting deleted — stopping the pass";
    passStop_.request_stop();
}

void SpeakerAttributionService::setAttributing(bool value) {
    if (isAttributing_ == value) return;
    isAttributing_ = value;
    emit isAttributingChanged();
}

// Waits its turn, then runs one pass. Only the ID is used after the wait, because the meeting may
// be deleted meanwhile; it is fetched again and a missing one ends the call quietly.
QCoro::Task<> SpeakerAttributionService::attribute(std::shared_ptr<Meeting> meeting) {
    if (!meeting) co_return;
    const QUuid id = meeting->id();
    QPointer<SpeakerAttributionService> self(this);
    // Several callers may wait here. Between leaving the loop and setting the flag below nothing
    // suspends, so on the main thread just one of them gets through and the others see the flag
    // set again.
    while (isAttributing_ && !isShutDown_) {
        QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(static_cast<int>(kPassWaitSeconds * 1000)));
        co_await waiting;
        if (!self) co_return;
    }
    if (isShutDown_) co_return;
    const auto context = environment_.mainContext ? environment_.mainContext() : nullptr;
    const auto fetched = fetchMeeting(context, id);
    if (!fetched) co_return;
    passMeetingID_ = id;
    // A stop request can't be withdrawn, so each pass needs a fresh source; reusing the old one
    // would end the new pass at once. The meeting ID is set beforehand because
    // stopPassIfMeetingDeleted() relies on both.
    passStop_ = std::stop_source();
    setAttributing(true);
    QCoro::Task<> pass = runAttributionPass(fetched, passStop_.get_token());
    co_await pass;
    if (self) setAttributing(false);
}

// Joins the audio around the statements into one array without the gaps between them, and
// remembers in anchors where each piece came from. The arguments are taken by value because they
// must outlive the suspensions. No value means that this source gets no labels in this pass.
QCoro::Task<std::optional<SpeakerAttributionService::SourceClusters>> SpeakerAttributionService::diarizeSource(
    std::vector<std::shared_ptr<Transcript>> statements, AudioSource source, std::vector<AudioSegmentWindow> windows,
    std::stop_token stop) {
    std::vector<TimeRange> spans;
    spans.reserve(statements.size());
    for (const auto& statement : statements) spans.push_back({statement->startTime(), statement->endTime()});
    // Only the times are needed from here on, so the statements are not held across the waits
    // below.
    statements.clear();
    const std::vector<TimeRange> ranges = paddedMergedRanges(spans, kStatementPadding);

    std::vector<float> gathered;
    std::vector<Anchor> anchors;
    bool capped = false;
    for (const TimeRange& range : ranges) {
        for (const AudioSegmentWindow& window : windows) {
            if (window.source != source) continue;
            // Both comparisons are strict, so a segment that merely touches the range is left out.
            if (!(window.start < range.end && windowEnd(window) > range.start)) continue;
            const QDateTime pieceStart = std::max(window.start, range.start);
            const QDateTime pieceEnd = std::min(windowEnd(window), range.end);
            const double length = secondsBetween(pieceStart, pieceEnd);
            if (!(length > kMinimumPiece)) continue;
            // The test comes before the read and drops the whole piece instead of cutting it. With
            // a cap of 3600 s and 3590 s gathered, a 20 s piece ends the gathering at 3590 s.
            if (length + static_cast<double>(gathered.size()) / kSampleRate > environment_.audioCapSeconds) {
                qCCritical(AppLog::diarization()).noquote()
                    << QStringLiteral("Attribution: audio cap reached for %1 — attributing the first %2 min")
                           .arg(rawValue(source))
                           .arg(std::lround(environment_.audioCapSeconds / 60.0));
                // The break leaves only the inner loop; the flag ends the outer one, so no later,
                // shorter piece is taken after the cap.
                capped = true;
                break;
            }
            QCoro::Task<std::optional<std::vector<float>>> reading =
                readAudioWindowDetached(window.url, secondsBetween(window.start, pieceStart), length);
            std::optional<std::vector<float>> piece = co_await reading;
            // The destructor requests a stop too, so this check must come before the environment
            // is read again in the next round.
            if (stop.stop_requested()) co_return std::nullopt;
            if (!piece) continue;
            // The anchor must be taken before the samples are appended, since it marks where the
            // piece begins. If 10 s are gathered and the piece starts at 14:05:00, the anchor is
            // 10.0 with that time, and a voice at second 12 belongs to 14:05:02.
            anchors.push_back({static_cast<double>(gathered.size()) / kSampleRate, pieceStart});
            gathered.insert(gathered.end(), piece->begin(), piece->end());
        }
        if (capped) break;
    }
    DiarizationService* diarization = environment_.diarization ? environment_.diarization() : nullptr;
    if (gathered.empty() || !diarization) co_return std::nullopt;
    // The samples move into the diarization and are released when it ends, before the next source.
    QCoro::Task<std::vector<SpeakerSegment>> diarizing = diarization->diarizeOffline(std::move(gathered), stop);
    const std::vector<SpeakerSegment> segments = co_await diarizing;
    // An empty result may mean silence, a failure or a stop; all are treated alike here, and the
    // caller checks the token itself.
    if (segments.empty() || stop.stop_requested()) co_return std::nullopt;
    co_return SourceClusters{timedClusters(segments, anchors), clusterCentroids(segments), clusterDurations(segments)};
}

// Reads and computes first and changes the meeting only in the third phase, so a stop or a
// deletion before that leaves its statements as they were.
QCoro::Task<> SpeakerAttributionService::runAttributionPass(std::shared_ptr<Meeting> meeting, std::stop_token stop) {
    const auto context = environment_.mainContext ? environment_.mainContext() : nullptr;
    if (!context) co_return;
    QPointer<SpeakerAttributionService> self(this);
    const QUuid meetingID = meeting->id();

    // Phase 0: the segment files.
    const QString audioFolder = environment_.audioFolder ? environment_.audioFolder() : AppPaths::audioDirectory();
    QFuture<std::vector<AudioSegmentWindow>> listing =
        runOnPool([audioFolder] { return listAudioSegmentWindows(audioFolder, kSegmentMinimumDuration); });
    // The list lives in this frame until the pass ends, which lets labelSource() and
    // writeSnippet() borrow it by reference.
    const std::vector<AudioSegmentWindow> windows = co_await listing;
    if (!self) co_return;

    // Phase 1: one source at a time.
    std::map<AudioSource, SourceClusters> bySource;
    for (AudioSource source : kSourceOrder) {
        std::vector<std::shared_ptr<Transcript>> statements = statementsOf(*meeting, source);
        if (statements.empty()) continue;
        QCoro::Task<std::optional<SourceClusters>> diarizing = diarizeSource(std::move(statements), source, windows, stop);
        std::optional<SourceClusters> clusters = co_await diarizing;
        if (!self) co_return;
        // Leaves the loop rather than the method, so that the checks below can log whether the
        // meeting was deleted or the pass was stopped.
        if (stop.stop_requested()) break;
        if (clusters) bySource.emplace(source, std::move(*clusters));
    }

    // Phase 2: the meeting may have gone meanwhile.
    const auto current = fetchMeeting(context, meetingID);
    if (!current) {
        qCInfo(AppLog::diarization()) << "Attribution: meeting deleted mid-pass — abandoning";
        co_return;
    }
    // This is the last look at the token. Labelling takes none, so once it has begun, the pass
    // runs on to its save even if a stop is requested.
    if (stop.stop_requested()) {
        qCInfo(AppLog::diarization()) << "Attribution: pass cancelled — nothing written";
        co_return;
    }
    SpeakerIDService* speakers = environment_.speakers ? environment_.speakers() : nullptr;
    if (bySource.empty()) {
        if (speakers) speakers->resolveTranscriptSpeakers(*current);
        qCInfo(AppLog::diarization()) << "Attribution: no diarizable audio for meeting — labels stay generic";
        co_return;
    }
    // Stands in for a source without clusters. The lambda returns a reference to it, so it has to
    // be a local that outlives the calls.
    const CentroidMap none;
    const auto centroidsOf = [&](AudioSource source) -> const CentroidMap& {
        const auto found = bySource.find(source);
        return found == bySource.end() ? none : found->second.centroids;
    };
    // Needs the voices of both sources, which is why labelling waits until both are diarized. With
    // either one missing, an empty map goes in.
    const QSet<QString> bleed =
        bleedClusterIDs(centroidsOf(AudioSource::microphone), centroidsOf(AudioSource::systemAudio), kBleedThreshold);

    // Phase 3: labels, bleed removal, snippets.
    PassCounts counts;
    for (AudioSource source : kSourceOrder) {
        const auto found = bySource.find(source);
        if (found == bySource.end()) continue;
        QCoro::Task<> labelling = labelSource(current, source, found->second, bleed, windows, counts);
        co_await labelling;
        if (!self) co_return;
    }

    // Phase 4: one save.
    if (auto saved = context->save(); !saved) {
        qCCritical(AppLog::diarization()).noquote()
            << QStringLiteral("Attribution save failed: %1").arg(saved.error().description());
        reportError(reportableStoreError(saved.error()), QStringLiteral("speaker.attribution"));
    }
    // The counts tell what was set on the statements; this line is also written after a failed
    // save.
    qCInfo(AppLog::diarization()).noquote()
        << QStringLiteral("Attribution: %1 rows labeled, %2 bleed rows removed").arg(counts.labelled).arg(counts.removed);
    addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("speaker"),
                  QStringLiteral("attribution: %1 rows, %2 bleed").arg(counts.labelled).arg(counts.removed));
}

// Decides per cluster, sorts out echoes, numbers the unknown voices and then writes to the
// statements. The numbering needs the complete list of kept statements, so the two loops over
// statements can't be merged. The reference arguments belong to the caller's frame, which stays
// alive while it awaits this task.
QCoro::Task<> SpeakerAttributionService::labelSource(std::shared_ptr<Meeting> meeting, AudioSource source,
                                                     const SourceClusters& clusters, const QSet<QString>& bleed,
                                                     const std::vector<AudioSegmentWindow>& windows, PassCounts& counts) {
    QPointer<SpeakerAttributionService> self(this);
    const auto context = meeting->modelContext();
    SpeakerIDService* speakers = environment_.speakers ? environment_.speakers() : nullptr;
    const bool microphone = source == AudioSource::microphone;

    // One decision per cluster, made before the first wait, so all statements of a voice get the
    // same answer. Without the speaker service the map stays empty and every cluster counts as
    // unmatched.
    std::map<QString, SpeakerMatchResult> decisions;
    for (const auto& [clusterID, centroid] : clusters.centroids) {
        if (!speakers) break;
        const auto talk = clusters.talkTime.find(clusterID);
        decisions[clusterID] =
            speakers->decide(centroid, rawValue(source), talk == clusters.talkTime.end() ? 0.0 : talk->second);
    }
    std::vector<TimeRange> systemSpans;
    for (const auto& statement : statementsOf(*meeting, AudioSource::systemAudio)) {
        systemSpans.push_back({statement->startTime(), statement->endTime()});
    }

    // Bleed removal first: a microphone statement of a cluster alike to a far-side voice goes only
    // when the microphone follows the system audio. What is left is labelled below.
    std::vector<std::pair<std::shared_ptr<Transcript>, QString>> kept;
    QSet<QString> keptClusters;
    for (const auto& statement : statementsOf(*meeting, source)) {
        // A statement that already has a speaker is left untouched, so a new pass does not
        // overwrite an earlier assignment.
        if (statement->isDeleted() || statement->speaker()) continue;
        const auto dominant = dominantCluster(statement->startTime(), statement->endTime(), clusters.clusters);
        // Without a dominant cluster the statement keeps its present label and gets no snippet.
        if (!dominant) continue;
        if (microphone && bleed.contains(dominant->clusterID)) {
            // Times that only touch do not overlap: for a microphone statement from 10 to 14 s, a
            // system statement from 14 s does not count, one from 13.5 s does.
            const bool overlapsSystem = std::ranges::any_of(systemSpans, [&](const TimeRange& span) {
                return span.start < statement->endTime() && span.end > statement->startTime();
            });
            if (overlapsSystem) {
                // A voice that is alike is not enough: the microphone must follow the system audio.
                QFuture<bool> checking = runOnPool(
                    [windows, start = statement->startTime(), end = statement->endTime()] {
                        // The job gets copies of the times and the segment list, so it does not
                        // touch the statement on the worker thread.
                        return hasEchoEvidence(windows, start, end);
                    });
                const bool echo = co_await checking;
                if (!self) co_return;
                // During the wait the statement may have been deleted or given a speaker, and then
                // it must be neither removed nor relabelled.
                if (statement->isDeleted() || statement->speaker()) continue;
                if (echo) {
                    if (context) context->remove(statement);
                    ++counts.removed;
                    continue;
                }
                qCInfo(AppLog::diarization()) << "Attribution: kept a statement of a bleed cluster without echo evidence";
            }
        }
        // Reached by statements that stay, including those of a bleed cluster; the numbering below
        // uses this set to find the bleed clusters still in use.
        keptClusters.insert(dominant->clusterID);
        kept.emplace_back(statement, dominant->clusterID);
    }

    // Every unmatched cluster that keeps a statement is numbered, a bleed cluster the echo test
    // cleared too; those come after the others, so a few echo statements the test kept never take
    // the number of a voice of the room.
    QStringList candidates;
    QStringList clearedBleed;
    for (const QString& clusterID : firstAppearanceOrder(clusters.clusters)) {
        const auto decision = decisions.find(clusterID);
        if (decision != decisions.end() && decision->second.matched) continue;
        if (microphone && bleed.contains(clusterID)) {
            if (keptClusters.contains(clusterID)) clearedBleed.append(clusterID);
            continue;
        }
        candidates.append(clusterID);
    }
    // If A, B and C appear in that order, none is matched and A is a bleed cluster with a kept
    // statement, the list becomes B, C, A.
    candidates.append(clearedBleed);
    const LabelMap labels = genericLabels(candidates, microphone ? QStringLiteral("Speaker") : QStringLiteral("Remote Speaker"));

    for (const auto& [statement, clusterID] : kept) {
        // Writing the previous snippet suspended this loop, so the check made when the list was
        // built may be out of date.
        if (statement->isDeleted() || statement->speaker()) continue;
        const auto centroid = clusters.centroids.find(clusterID);
        // The voice of the whole cluster is stored, not that of this statement, and it is stored
        // for matched and unmatched clusters alike.
        if (centroid != clusters.centroids.end()) statement->setSpeakerEmbeddingData(rawFloats(centroid->second));
        statement->setMatchScore(std::nullopt);
        const auto decision = decisions.find(clusterID);
        if (decision != decisions.end() && decision->second.matched) {
            const auto& speaker = decision->second.matched;
            statement->setSpeaker(speaker);
            statement->setSpeakerLabel(speaker->name());
            // A certain match replaces any suggestion left by an earlier pass.
            statement->setSuggestedSpeakerID(std::nullopt);
            // Takes the time of the pass, not the time at which the statement was spoken.
            speaker->setLastSeen(Clock::shared()->now());
        } else {
            const auto label = labels.find(clusterID);
            if (label != labels.end()) statement->setSpeakerLabel(label->second);
            const bool suggested = decision != decisions.end() && decision->second.suggested;
            // A suggestion is kept as an ID beside the generic label and does not set the speaker;
            // without one, an older suggestion is cleared.
            statement->setSuggestedSpeakerID(suggested ? std::optional<QUuid>(decision->second.suggested->id()) : std::nullopt);
        }
        // A snippet from an earlier pass is kept, so repeating a pass does not write a second file
        // for the statement.
        if (!statement->snippetPath()) {
            QCoro::Task<> snippet = writeSnippet(statement, source, windows);
            co_await snippet;
            if (!self) co_return;
        }
        // Counted after the snippet, because the statement may have been deleted while it was
        // being written.
        if (!statement->isDeleted()) ++counts.labelled;
    }
}

// Reads a short piece from the start of the statement, writes it as a file on the pool and records
// its path. Any failure leaves the path unset and does not stop the labelling.
QCoro::Task<> SpeakerAttributionService::writeSnippet(std::shared_ptr<Transcript> statement, AudioSource source,
                                                      const std::vector<AudioSegmentWindow>& windows) {
    const QDateTime start = statement->startTime();
    const auto window = std::ranges::find_if(windows, [&](const AudioSegmentWindow& candidate) {
        // The end is exclusive, so a statement starting exactly where one segment ends and the
        // next begins is read from the next.
        return candidate.source == source && candidate.start <= start && start < windowEnd(candidate);
    });
    if (window == windows.end()) co_return;
    QCoro::Task<std::optional<std::vector<float>>> reading =
        readAudioWindowDetached(window->url, secondsBetween(window->start, start), kSnippetSeconds);
    std::optional<std::vector<float>> samples = co_await reading;
    if (!samples) co_return;
    const QString folder = environment_.snippetsFolder ? environment_.snippetsFolder() : AppPaths::voiceSnippetsDirectory();
    QFuture<std::optional<QString>> writing = runOnPool([samples = std::move(*samples), source, folder] {
        return VoiceSnippetWriter::writeSnippet(samples, source, folder);
    });
    const std::optional<QString> path = co_await writing;
    // The file was written for a statement that no longer exists. Nothing would refer to it, so it
    // is deleted here instead of being recorded.
    if (statement->isDeleted()) {
        if (path) {
            if (auto deleted = VoiceSnippetWriter::deleteSnippet(*path, folder); !deleted) {
                qCCritical(AppLog::diarization()).noquote()
                    << QStringLiteral("Orphan snippet deletion failed: %1").arg(deleted.error().message);
            }
        }
        co_return;
    }
    statement->setSnippetPath(path);
}

}  // namespace quorix
