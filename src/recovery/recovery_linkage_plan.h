#pragma once

#include "model/store_error.h"
#include "recovery/recovery_planning.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <memory>
#include <vector>

namespace quorix {

class ModelContainer;

// One unlinked statement as the linkage read it (a copy, no reference to the stored row).
struct RecoveryLinkageRow {
    QUuid id;
    QString text;
    QDateTime start;
    QDateTime end;
    QString speakerLabel;
    bool operator==(const RecoveryLinkageRow&) const = default;
};

// A row to attach to an existing meeting: indexes into the snapshot's rows and meetingIDs.
struct RecoveryLinkageAttachment {
    int transcriptIndex = 0;
    int meetingIndex = 0;
    bool operator==(const RecoveryLinkageAttachment&) const = default;
};

// Rows that lie close together and overlap no meeting: one new recovered meeting.
struct RecoveryLinkageNewMeeting {
    std::vector<int> transcriptIndexes;
    QDateTime start;  // earliest row start
    QDateTime end;    // latest row end
    bool operator==(const RecoveryLinkageNewMeeting&) const = default;
};

struct RecoveryLinkagePlan {
    std::vector<RecoveryLinkageAttachment> attachToExisting;
    std::vector<RecoveryLinkageNewMeeting> newMeetings;
    bool operator==(const RecoveryLinkagePlan&) const = default;
};

// What the linkage read off the main thread: rows by start (then id), candidate meetings by start,
// and the plan over them. Only values.
struct RecoveryLinkageSnapshot {
    std::vector<RecoveryLinkageRow> rows;
    std::vector<QUuid> meetingIDs;
    RecoveryLinkagePlan plan;
};

// Meetings starting up to this long before the earliest row are candidates, and a meeting counts
// with at most this much of its length.
inline constexpr double kRecoveryLinkageLookBackSeconds = 14'400;
// Unmatched rows further apart than this start a new recovered meeting.
inline constexpr double kRecoveryLinkageGapSeconds = 600;

// Each row goes to the first meeting whose range overlaps it strictly; the rest, in row order,
// are grouped while each row starts at most `gap` seconds after the previous row's end.
RecoveryLinkagePlan makeLinkagePlan(const std::vector<RecoveryTimeRange>& rowRanges,
                                    const std::vector<RecoveryTimeRange>& meetingRanges, double gap);

// Reads the unlinked statements among `transcriptIDs` and the candidate meetings through a
// context of its own on the calling thread (meant for a worker thread), and plans their linkage.
// A meeting without an end reaches up to now, but one begun before `launchedAt` (this run's
// start; invalid: none) was cut off by the end of an earlier run: it reaches at most to this
// launch and to the start of the next meeting. The store's errors come back unchanged.
std::expected<RecoveryLinkageSnapshot, StoreError> makeLinkageSnapshot(const std::shared_ptr<ModelContainer>& container,
                                                                       const QList<QUuid>& transcriptIDs,
                                                                       const QDateTime& launchedAt = {});

}  // namespace quorix
