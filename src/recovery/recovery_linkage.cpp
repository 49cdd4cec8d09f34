// Linking recovered statements to meetings: the snapshot is read on the thread pool, applied here
// on the main thread in batches of 100, each checked against the rows as they were read.
#include "recovery/audio_recovery_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "core/pool_task.h"
#include "model/meeting.h"
#include "model/meeting_processing_status.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "recovery/hallucinated_transcript.h"
#include "recovery/recovery_linkage_utilities.h"

#include <QHash>
#include <QPointer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace quorix {
namespace {

// Bounds how many statements are fetched between two yields to the event loop.
constexpr int kBatchSize = 100;

// The work for one meeting. With meetingID set, the rows join that meeting and start and end stay
// unset; without it, start and end give the span of the meeting to create. The indexes point into
// the snapshot's rows.
struct LinkageGroup {
    std::vector<int> transcriptIndexes;
    std::optional<QUuid> meetingID;  // an existing meeting
    QDateTime start;                 // a new meeting
    QDateTime end;
};

void reportLinkageFailure(const QString& message, const char* category) {
    qCCritical(AppLog::transcription()).noquote() << message;
    reportError(ReportableError{QStringLiteral("AudioRecoveryService"), 0, message}, QString::fromLatin1(category));
}

// Even a zero sleep resumes through the event loop, so waiting events run between batches.
// Statements and meetings can change meanwhile, which is why each batch fetches its own again.
QCoro::Task<> yieldToMainThread() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

// An id that is no longer stored is simply absent from the result, and no order is requested, so
// callers match statements by id and not by position.
std::expected<std::vector<std::shared_ptr<Transcript>>, QString> fetchStatements(ModelContext& context,
                                                                                 const QList<QUuid>& ids) {
    auto fetched = context.fetch(FetchDescriptor<Transcript>(Transcript::Fields::id.in(ids)));
    if (!fetched) return std::unexpected(fetched.error().description());
    return std::move(*fetched);
}

}  // namespace

// Runs the whole linkage: snapshot on the pool, applyLinkage on this thread, then the clean-up of
// the stored ids. Returns the ids of the meetings it created; an empty set can mean nothing to do
// or a failure, and failures of the two main steps are reported here.
QCoro::Task<QSet<QUuid>> AudioRecoveryService::linkRecoveredTranscripts(QList<QUuid> recoveredIDs) {
    QPointer<AudioRecoveryService> self(this);
    const auto context = modelContext();
    if (!context) co_return {};
    // Stored ids join the ones passed in, so statements an earlier pass left without a meeting are
    // tried again; the set drops duplicates.
    QSet<QUuid> idSet = transcriptIDStore_.ids();
    for (const QUuid& id : recoveredIDs) idSet.insert(id);
    if (idSet.isEmpty()) co_return {};
    const QList<QUuid> ids(idSet.begin(), idSet.end());

    const std::shared_ptr<ModelContainer> container = environment_.container ? environment_.container() : nullptr;
    if (!container) co_return {};
    // The lambda captures copies and not the service, so the pool work can finish even if the
    // service is destroyed while this coroutine waits. That is also why self is checked after each
    // wait before a member is used.
    auto reading = runOnPool(
        [container, ids, launchedAt = environment_.launchedAt] { return makeLinkageSnapshot(container, ids, launchedAt); });
    const auto snapshot = co_await reading;
    if (!self) co_return {};
    if (!snapshot) {
        reportLinkageFailure(QStringLiteral("Recovery linkage failed: %1").arg(snapshot.error().description()),
                             "recovery.linkage");
        co_return {};
    }
    auto applying = applyLinkage(*snapshot, context);
    const auto created = co_await applying;
    if (!self) co_return {};
    if (!created) {
        reportLinkageFailure(QStringLiteral("Recovery linkage failed: %1").arg(created.error()), "recovery.linkage");
        co_return {};
    }

    // The statements are read again because the plan does not tell what was really linked. An id
    // stays stored only while its statement exists without a meeting: of 5 ids with 3 linked, 1
    // deleted and 1 skipped, 4 are forgotten and 1 is kept.
    const auto remaining = fetchStatements(*context, ids);
    std::expected<void, QString> cleaned;
    if (remaining) {
        QSet<QUuid> forgotten = idSet;
        for (const auto& statement : *remaining) {
            if (!statement->meeting() && !statement->isDeleted()) forgotten.remove(statement->id());
        }
        cleaned = transcriptIDStore_.remove(forgotten);
    } else {
        // Without this read nothing is known about the ids, so none is removed.
        cleaned = std::unexpected(remaining.error());
    }
    // A failed clean-up is only reported: the links are already saved, and the created meetings
    // are still returned.
    if (!cleaned) {
        reportLinkageFailure(QStringLiteral("Recovery ID journal cleanup failed: %1").arg(cleaned.error()),
                             "recovery.linkage_journal");
    }
    co_return *created;
}

// Snapshot and context are taken by value so that they live in the coroutine across its
// suspensions; the row pointers below and the references given to deleteHallucinatedGroup depend
// on that. Each batch is saved on its own, so an error ends the work but leaves earlier batches
// linked.
QCoro::Task<std::expected<QSet<QUuid>, QString>> AudioRecoveryService::applyLinkage(
    RecoveryLinkageSnapshot snapshot, std::shared_ptr<ModelContext> context) {
    std::vector<LinkageGroup> groups;
    for (const auto& [meetingIndex, attachments] : groupedByMeeting(snapshot.plan.attachToExisting)) {
        LinkageGroup group;
        group.meetingID = snapshot.meetingIDs[static_cast<size_t>(meetingIndex)];
        for (const auto& attachment : attachments) group.transcriptIndexes.push_back(attachment.transcriptIndex);
        groups.push_back(std::move(group));
    }
    for (const RecoveryLinkageNewMeeting& entry : snapshot.plan.newMeetings) {
        groups.push_back({entry.transcriptIndexes, std::nullopt, entry.start, entry.end});
    }

    QSet<QUuid> created;
    for (const LinkageGroup& group : groups) {
        // Only rows that would form a new meeting are tested; rows overlapping an existing meeting
        // are attached whatever they say. The test needs the whole group, because its share would
        // come out differently per batch.
        if (!group.meetingID) {
            QStringList texts;
            for (const int index : group.transcriptIndexes) texts.append(snapshot.rows[static_cast<size_t>(index)].text);
            if (isLikelyHallucinatedTranscript(texts)) {
                auto deleting = deleteHallucinatedGroup(snapshot, group.transcriptIndexes, context);
                const auto deleted = co_await deleting;
                if (!deleted) co_return std::unexpected(deleted.error());
                continue;
            }
        }
        // Empty for a new meeting until the first batch with an eligible statement creates it;
        // later batches then find it by id. 250 rows make batches of 100, 100 and 50, all in one
        // meeting.
        std::optional<QUuid> target = group.meetingID;
        std::optional<QUuid> createdHere;
        const auto count = static_cast<int>(group.transcriptIndexes.size());
        for (int offset = 0; offset < count; offset += kBatchSize) {
            QHash<QUuid, const RecoveryLinkageRow*> rows;
            QList<QUuid> ids;
            for (int i = offset; i < std::min(count, offset + kBatchSize); ++i) {
                const RecoveryLinkageRow& row = snapshot.rows[static_cast<size_t>(group.transcriptIndexes[static_cast<size_t>(i)])];
                rows.insert(row.id, &row);
                ids.append(row.id);
            }
            const auto fetched = fetchStatements(*context, ids);
            if (!fetched) co_return std::unexpected(fetched.error());
            std::vector<std::shared_ptr<Transcript>> eligible;
            for (const auto& statement : *fetched) {
                // Drops statements that no longer match what the snapshot read, so a change made
                // since then is not overridden by an outdated plan.
                const auto row = rows.constFind(statement->id());
                if (row != rows.constEnd() && transcriptMatchesRow(*statement, **row)) eligible.push_back(statement);
            }
            // Skipping before the meeting is created means that a group whose statements are all
            // gone or changed leaves no empty meeting behind.
            if (eligible.empty()) {
                co_await yieldToMainThread();
                continue;
            }

            std::shared_ptr<Meeting> meeting;
            if (target) {
                auto found = context->fetch(FetchDescriptor<Meeting>(Meeting::Fields::id == *target));
                if (!found) co_return std::unexpected(found.error().description());
                if (found->empty()) break;  // deleted meanwhile: the group is skipped
                meeting = found->front();
            } else {
                meeting = Meeting::create(recoveredSessionTitle(group.start), group.start, MeetingType::conversation);
                context->insert(meeting);
                meeting->setEndTime(group.end);
                // finishRecoveredMeetings selects meetings by this status. The end time set above
                // keeps it from treating this one as interrupted.
                meeting->setProcessingStatusRaw(rawValue(MeetingProcessingStatus::processing));
                target = meeting->id();
                createdHere = meeting->id();
            }

            // The window comes from the meeting as it is now, since its times may have changed
            // after the snapshot. A meeting from 10:00 to 15:00 accepts statements up to 14:00,
            // the four-hour limit.
            const QDateTime meetingStart = meeting->startTime();
            const QDateTime windowEnd =
                std::min(meetingStart.addSecs(static_cast<qint64>(kRecoveryLinkageLookBackSeconds)),
                         meeting->endTime().value_or(Clock::shared()->now()));
            for (const auto& statement : eligible) {
                // A new meeting skips this test: its span was built from these rows and may be
                // longer than the window.
                if (group.meetingID && !(statement->startTime() < windowEnd && statement->endTime() > meetingStart)) continue;
                statement->setMeeting(meeting);
            }
            if (auto saved = context->save(); !saved) co_return std::unexpected(saved.error().description());
            // Recorded only after the save succeeded; later batches insert the same id again
            // without effect.
            if (createdHere) created.insert(*createdHere);
            co_await yieldToMainThread();
        }
    }
    co_return created;
}

// Deletes the whole group or nothing. A group that changed since the snapshot is left alone and
// still counts as success, so the remaining groups are processed.
QCoro::Task<std::expected<void, QString>> AudioRecoveryService::deleteHallucinatedGroup(
    const RecoveryLinkageSnapshot& snapshot, const std::vector<int>& indexes,
    const std::shared_ptr<ModelContext>& context) {
    QHash<QUuid, const RecoveryLinkageRow*> rows;
    for (const int index : indexes) {
        const RecoveryLinkageRow& row = snapshot.rows[static_cast<size_t>(index)];
        rows.insert(row.id, &row);
    }
    std::vector<std::shared_ptr<Transcript>> collected;
    const QList<QUuid> ids = rows.keys();
    for (qsizetype offset = 0; offset < ids.size(); offset += kBatchSize) {
        const auto fetched = fetchStatements(*context, ids.mid(offset, kBatchSize));
        if (!fetched) co_return std::unexpected(fetched.error());
        collected.insert(collected.end(), fetched->begin(), fetched->end());
        co_await yieldToMainThread();
    }
    // The verdict was reached on the group as a whole, so one missing or altered statement voids
    // it. The check follows the last yield, and nothing suspends between it and the save, so no
    // other main-thread work can slip in.
    const bool unchanged =
        collected.size() == static_cast<size_t>(rows.size()) &&
        std::all_of(collected.begin(), collected.end(), [&](const std::shared_ptr<Transcript>& statement) {
            const auto row = rows.constFind(statement->id());
            return statement->modelContext() == context && row != rows.constEnd() &&
                   transcriptMatchesRow(*statement, **row);
        });
    // Statements kept here without a meeting also keep their stored ids, so a later pass can judge
    // them again.
    if (!unchanged) co_return std::expected<void, QString>();
    for (const auto& statement : collected) context->remove(statement);
    if (auto saved = context->save(); !saved) co_return std::unexpected(saved.error().description());
    qCInfo(AppLog::transcription()).noquote()
        << QStringLiteral("Recovery: deleted %1 hallucinated statement(s)").arg(static_cast<qint64>(collected.size()));
    co_return std::expected<void, QString>();
}

}  // namespace quorix
