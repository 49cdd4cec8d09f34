/*
 * Works out which unlinked statements fall into an existing meeting and which need a new one.
 * makeLinkageSnapshot copies statements and nearby meetings out of the store and turns both into
 * time ranges; makeLinkagePlan then matches and groups those ranges without touching the store.
 * The plan names rows and meetings by position, so each list of ranges must be filled in step with
 * its list of rows or ids.
 */
#include "recovery/recovery_linkage_plan.h"

#include "core/clock.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"

#include <algorithm>

namespace quorix {

RecoveryLinkagePlan makeLinkagePlan(const std::vector<RecoveryTimeRange>& rowRanges,
                                    const std::vector<RecoveryTimeRange>& meetingRanges, double gap) {
    RecoveryLinkagePlan plan;
    std::vector<int> unmatched;
    for (int row = 0; row < static_cast<int>(rowRanges.size()); ++row) {
        const RecoveryTimeRange& range = rowRanges[static_cast<size_t>(row)];
        const auto meeting = std::find_if(meetingRanges.begin(), meetingRanges.end(), [&range](const auto& candidate) {
            // Both comparisons are strict, so a row ending at 10:05 does not match a meeting
            // starting at 10:05.
            return candidate.start < range.end && candidate.end > range.start;
        });
        if (meeting != meetingRanges.end()) {
            plan.attachToExisting.push_back({row, static_cast<int>(meeting - meetingRanges.begin())});
        } else {
            unmatched.push_back(row);
        }
    }
    // The gap test below compares neighbours and needs the rows by start; the stable sort keeps
    // input order for equal starts.
    std::stable_sort(unmatched.begin(), unmatched.end(), [&rowRanges](int a, int b) {
        return rowRanges[static_cast<size_t>(a)].start < rowRanges[static_cast<size_t>(b)].start;
    });

    std::optional<RecoveryLinkageNewMeeting> group;
    int lastAdded = -1;
    for (const int row : unmatched) {
        const RecoveryTimeRange& range = rowRanges[static_cast<size_t>(row)];
        // The gap runs from the end of the row added last. After an end at 10:05:00, a start at
        // 10:15:00 is exactly 600 seconds and stays in the group; 10:15:01 opens a new one.
        if (group && secondsBetween(rowRanges[static_cast<size_t>(lastAdded)].end, range.start) > gap) {
            plan.newMeetings.push_back(std::move(*group));
            group.reset();
        }
        if (!group) {
            group = RecoveryLinkageNewMeeting{{}, range.start, range.end};
        }
        group->transcriptIndexes.push_back(row);
        group->start = std::min(group->start, range.start);
        // Order by start says nothing about ends: a long early row may outlast later ones.
        group->end = std::max(group->end, range.end);
        lastAdded = row;
    }
    // No later row closes the last group, so it is added here.
    if (group) plan.newMeetings.push_back(std::move(*group));
    return plan;
}

std::expected<RecoveryLinkageSnapshot, StoreError> makeLinkageSnapshot(const std::shared_ptr<ModelContainer>& container,
                                                                       const QList<QUuid>& transcriptIDs,
                                                                       const QDateTime& launchedAt) {
    auto opened = container->makeContext();
    if (!opened) return std::unexpected(opened.error());
    const std::shared_ptr<ModelContext> context = *opened;
    // This context only reads, so it has nothing to save.
    context->setAutosaveEnabled(false);

    using TF = Transcript::Fields;
    auto statements = context->fetch(FetchDescriptor<Transcript>(
        TF::meeting.isAbsent() && TF::id.in(transcriptIDs), {TF::startTime.ascending(), TF::id.ascending()}));
    if (!statements) return std::unexpected(statements.error());

    RecoveryLinkageSnapshot snapshot;
    if (statements->empty()) return snapshot;
    QDateTime earliest = statements->front()->startTime();
    QDateTime latest = statements->front()->endTime();
    std::vector<RecoveryTimeRange> rowRanges;
    for (const auto& statement : *statements) {
        snapshot.rows.push_back({statement->id(), statement->text(), statement->startTime(), statement->endTime(),
                                 statement->speakerLabel()});
        rowRanges.push_back({statement->startTime(), statement->endTime()});
        // The first row already has the earliest start, but the latest end can belong to any row.
        earliest = std::min(earliest, statement->startTime());
        latest = std::max(latest, statement->endTime());
    }

    using MF = Meeting::Fields;
    // A meeting counts for at most four hours, so one starting before this cannot reach a row.
    // With the earliest row at 14:00 the limit is 10:00; a meeting begun at 9:59 ends by 13:59.
    const QDateTime lookBack = earliest.addSecs(-static_cast<qint64>(kRecoveryLinkageLookBackSeconds));
    auto meetings = context->fetch(
        FetchDescriptor<Meeting>(MF::startTime >= lookBack && MF::startTime < latest, {MF::startTime.ascending()}));
    if (!meetings) return std::unexpected(meetings.error());

    const QDateTime now = Clock::shared()->now();
    std::vector<RecoveryTimeRange> meetingRanges;
    for (size_t i = 0; i < meetings->size(); ++i) {
        const auto& meeting = (*meetings)[i];
        const QDateTime start = meeting->startTime();
        QDateTime end = start.addSecs(static_cast<qint64>(kRecoveryLinkageLookBackSeconds));
        if (const auto ended = meeting->endTime()) {
            end = std::min(end, *ended);
        } else if (launchedAt.isValid() && start < launchedAt) {
            // One meeting records at a time, and a run that is gone recorded nothing after it ended.
            end = std::min(end, launchedAt);
            // Relies on the ascending fetch order. Begun at 9:00, with this launch at 12:00 and
            // the next meeting at 10:30, the meeting ends at 10:30.
            if (i + 1 < meetings->size()) end = std::min(end, (*meetings)[i + 1]->startTime());
        } else {
            end = std::min(end, now);
        }
        // Both lists grow together, also for a meeting whose range comes out empty; skipping one
        // would shift every later index.
        meetingRanges.push_back({start, end});
        snapshot.meetingIDs.push_back(meeting->id());
    }
    snapshot.plan = makeLinkagePlan(rowRanges, meetingRanges, kRecoveryLinkageGapSeconds);
    return snapshot;
}

}  // namespace quorix
