#pragma once

#include "core/cancellation.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include <QFuture>

#include <expected>
#include <memory>
#include <vector>

namespace quorix {

class ModelContainer;

// One of a speaker's newest statements.
struct RecentSpeakerTranscript {
    QUuid id;
    QDateTime startTime;
    QString text;
};

// What the people page shows of one speaker's statements.
struct SpeakerStats {
    int meetingCount = 0;     // distinct meetings among the speaker's statements
    int transcriptCount = 0;  // statements of the speaker
    std::vector<RecentSpeakerTranscript> recent;  // at most 10, newest first
};

using SpeakerStatsByID = QHash<QUuid, SpeakerStats>;

struct SpeakerStatsError {
    bool cancelled = false;
    QString description;  // the store's error when not cancelled
};

// The newest statements of one speaker while the walk goes on: (id, startTime) pairs, newest
// first, at most `kept`. A pair is dropped when the list is full and it is not strictly newer
// than the oldest; among equal times the pair met first keeps its place.
class RecentCandidates {
public:
    static constexpr int kept = 10;
    void offer(const QUuid& id, qint64 startMSecs);
    const std::vector<std::pair<QUuid, qint64>>& pairs() const { return pairs_; }

private:
    std::vector<std::pair<QUuid, qint64>> pairs_;
};

// Computes every speaker's statistics from the store, off the main thread, through a context of
// its own on the container: one pass over the statements reading only id, start time, speaker and
// meeting, then one fetch of the texts of the chosen newest statements. One computation at a
// time (a single worker thread). Only plain values come back.
class SpeakerStatsLoader {
public:
    // The walk checks the cancellation before every 256th statement.
    static constexpr int cancellationStride = 256;

    // The computation itself, on the calling thread (which must not be the main context's).
    static std::expected<SpeakerStatsByID, SpeakerStatsError> computeStats(const ModelContainer& container,
                                                                           const CancellationToken& cancellation);

    // computeStats on the loader's worker thread.
    static QFuture<std::expected<SpeakerStatsByID, SpeakerStatsError>> computeStatsOffMain(
        std::shared_ptr<ModelContainer> container, CancellationToken cancellation);
};

}  // namespace quorix
