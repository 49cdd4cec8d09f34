/*
 * Turns the store's statements into per-speaker statistics in two reads. The first walks the
 * statements without their texts, counting into one tally per speaker and keeping the ids of the
 * newest; the second fetches texts for those ids alone, so long texts are not loaded just to be
 * counted. The off-main entry queues the same computation on a single worker and hands its result
 * or error back through a future.
 */
#include "people/speaker_stats_loader.h"

#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"

#include <QPromise>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <map>

namespace quorix {

namespace {

using TF = Transcript::Fields;

struct Tally {
    int statements = 0;
    QSet<QUuid> meetings;
    RecentCandidates recent;
};

// The pool is created on first use and never destroyed, so no static destructor waits for a
// running computation at exit. With one thread, further computations queue behind the current one.
QThreadPool& loaderThread() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool();
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

}  // namespace

void RecentCandidates::offer(const QUuid& id, qint64 startMSecs) {
    // With ten pairs kept and the oldest at 500, an offer at 500 is dropped, while one at 501 goes
    // in and pushes the last pair out.
    if (static_cast<int>(pairs_.size()) >= kept && startMSecs <= pairs_.back().second) return;
    // Stable insertion: after every pair at least as new, so an equal time stays behind.
    const auto position = std::upper_bound(pairs_.begin(), pairs_.end(), startMSecs,
                                           [](qint64 start, const auto& pair) { return start > pair.second; });
    pairs_.insert(position, {id, startMSecs});
    if (static_cast<int>(pairs_.size()) > kept) pairs_.pop_back();
}

std::expected<SpeakerStatsByID, SpeakerStatsError> SpeakerStatsLoader::computeStats(
    const ModelContainer& container, const CancellationToken& cancellation) {
    auto made = container.makeContext();
    if (!made) return std::unexpected(SpeakerStatsError{false, made.error().description()});
    const std::shared_ptr<ModelContext> context = *made;

    std::map<QUuid, Tally> tallies;
    qint64 position = 0;
    bool cancelled = false;
    const auto walked = context->visitValues(
        FetchDescriptor<Transcript>(), {Transcript::kId, Transcript::kStartTime, Transcript::kSpeaker, Transcript::kMeeting},
        [&](const QVariantList& row) {
            // Checks fall on rows 0, 256, 512 and so on; the one at row 0 lets a computation
            // cancelled while queued stop before it counts anything.
            if (position++ % cancellationStride == 0 && isCancelled(cancellation)) {
                cancelled = true;
                return false;
            }
            const QUuid speaker = row[2].toUuid();
            // A statement without a speaker counts for nobody; one without a meeting still adds to
            // the statement count.
            if (speaker.isNull()) return true;
            Tally& tally = tallies[speaker];
            ++tally.statements;
            if (const QUuid meeting = row[3].toUuid(); !meeting.isNull()) tally.meetings.insert(meeting);
            tally.recent.offer(row[0].toUuid(), row[1].toDateTime().toMSecsSinceEpoch());
            return true;
        });
    // Tested before the walk's own result, so a cancelled walk is reported as cancelled whatever
    // visitValues returned for the early stop.
    if (cancelled) return std::unexpected(SpeakerStatsError{true, {}});
    if (!walked) return std::unexpected(SpeakerStatsError{false, walked.error().description()});

    // Ids of all speakers are pooled so that one fetch serves them all, with at most ten per
    // speaker.
    QSet<QUuid> chosen;
    for (const auto& [speaker, tally] : tallies) {
        for (const auto& pair : tally.recent.pairs()) chosen.insert(pair.first);
    }
    QHash<QUuid, QString> texts;
    if (!chosen.isEmpty()) {
        const QList<QUuid> ids(chosen.begin(), chosen.end());
        const auto rows = context->fetch(FetchDescriptor<Transcript>(TF::id.in(ids)));
        if (!rows) return std::unexpected(SpeakerStatsError{false, rows.error().description()});
        for (const auto& row : *rows) texts.insert(row->id(), row->text());
    }

    SpeakerStatsByID stats;
    for (const auto& [speaker, tally] : tallies) {
        SpeakerStats entry;
        entry.meetingCount = static_cast<int>(tally.meetings.size());
        entry.transcriptCount = tally.statements;
        for (const auto& [id, start] : tally.recent.pairs()) {
            const auto text = texts.constFind(id);
            if (text == texts.constEnd()) continue;  // deleted between the two reads
            entry.recent.push_back({id, QDateTime::fromMSecsSinceEpoch(start, Qt::UTC), *text});
        }
        stats.insert(speaker, std::move(entry));
    }
    return stats;
}

QFuture<std::expected<SpeakerStatsByID, SpeakerStatsError>> SpeakerStatsLoader::computeStatsOffMain(
    std::shared_ptr<ModelContainer> container, CancellationToken cancellation) {
    using Result = std::expected<SpeakerStatsByID, SpeakerStatsError>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    // QPromise can only be moved, so it is shared to keep the lambda copyable. The captured
    // container pointer keeps the store alive until the task has run.
    loaderThread().start([promise, container = std::move(container), cancellation = std::move(cancellation)] {
        promise->addResult(computeStats(*container, cancellation));
        promise->finish();
    });
    return future;
}

}  // namespace quorix
