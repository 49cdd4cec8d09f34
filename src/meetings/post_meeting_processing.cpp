// The work after a meeting ends, and the start-up repair of meetings an earlier run left open.
#include "meetings/meeting_detection_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "meetings/meeting_bindings.h"
#include "meetings/meeting_store_access.h"
#include "meetings/transcription_idle_wait.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_context.h"
#include "model/transcript.h"

#include <QPointer>

namespace quorix {
namespace {

constexpr double kTranscriptionIdleTimeoutSeconds = 90.0;

// Both pointers are taken by value, so the coroutine's frame keeps the service and the meeting
// alive while it is suspended.
QCoro::Task<> attribute(std::shared_ptr<SpeakerAttribution> attribution, std::shared_ptr<Meeting> meeting) {
    if (!attribution) {
        qCInfo(AppLog::meeting()) << "No speaker attribution bound; statements keep their labels";
        co_return;
    }
    co_await attribution->attribute(std::move(meeting));
}

// False covers a missing summarizer as well as a failed summary; the caller tells them apart only
// by the binding.
QCoro::Task<bool> summarize(std::shared_ptr<MeetingSummarizer> summarizer, std::shared_ptr<Meeting> meeting) {
    if (!summarizer) {
        qCInfo(AppLog::meeting()) << "No summarizer bound; meeting left without summary";
        co_return false;
    }
    co_return co_await summarizer->summarize(std::move(meeting));
}

// Counts by the linked speaker record, not by the label: a statement with a label but no speaker
// still counts.
qint64 countWithoutSpeaker(const Meeting& meeting) {
    qint64 count = 0;
    for (const auto& transcript : meeting.transcripts()) {
        if (!transcript->speaker()) ++count;
    }
    return count;
}

}  // namespace

// Wraps runPostMeetingWork() so that the count goes down again whichever of its early returns ends
// the work.
QCoro::Task<> MeetingDetectionService::processEndedMeeting(QUuid id) {
    QPointer<MeetingDetectionService> self(this);
    // A count rather than a flag: with two tasks for one meeting, the first to finish takes it
    // from 2 to 1 and the meeting still shows as running.
    ++runningPostMeetingTasks_[id];
    auto work = runPostMeetingWork(id);
    co_await work;
    // The service may be destroyed during the wait; its members are touched only after this check.
    if (!self) co_return;
    // The entry must go at zero, because isPostMeetingTaskRunning() asks only whether the key
    // exists.
    if (--self->runningPostMeetingTasks_[id] <= 0) self->runningPostMeetingTasks_.remove(id);
}

QCoro::Task<> MeetingDetectionService::runPostMeetingWork(QUuid id) {
    QPointer<MeetingDetectionService> self(this);
    // The seams are taken once: a task outlives waits during which the app could rebind them.
    const MeetingBindings bindings = MeetingBindings::shared();

    // Speech flushed at the meeting's end may still be in transcription; attribution, title and
    // summary should see those statements. The work goes on after the wait whatever its outcome.
    co_await waitForTranscriptionIdle(bindings.transcription, kTranscriptionIdleTimeoutSeconds);

    auto meeting = fetchMeeting(bindings.modelContext, id);
    if (!meeting) co_return;
    co_await attribute(bindings.attribution, meeting);

    // The meeting may have been deleted during attribution, so the record is looked up again
    // before it is changed.
    meeting = fetchMeeting(bindings.modelContext, id);
    if (!meeting) co_return;
    // Comes after attribution, whose labels supply the names, and before the summary.
    autoTitleConversation(*meeting);

    // A destroyed service counts as not recording, so the window can still be offered then.
    if (const qint64 unidentified = countWithoutSpeaker(*meeting); unidentified > 0) {
        // The window is never offered while another meeting records.
        const bool recording = self && self->isInMeeting();
        if (!recording && bindings.speakerConfirmation) {
            bindings.speakerConfirmation->showSpeakerConfirmation(meeting);
        } else if (!bindings.speakerConfirmation) {
            qCInfo(AppLog::meeting()) << "No speaker confirmation bound";
        }
        qCInfo(AppLog::meeting()).noquote()
            << QStringLiteral("%1 unidentified transcripts — showing speaker confirmation").arg(unidentified);
    }

    // Does not wait for an answer to the window: showSpeakerConfirmation() returns nothing to
    // await.
    const bool summarized = co_await summarize(bindings.summarizer, meeting);

    meeting = fetchMeeting(bindings.modelContext, id);
    if (meeting) {
        // Set even when the summary failed, so the meeting does not stay "processing" and get
        // picked up by closeOrphanedMeetings() at the next start. A meeting found here also means
        // the context is bound, since fetchMeeting() returns null without one.
        meeting->setProcessingStatusRaw(rawValue(MeetingProcessingStatus::ready));
        if (auto saved = bindings.modelContext->save(); !saved) {
            qCCritical(AppLog::meeting()).noquote()
                << QStringLiteral("Save failed after summarization: %1").arg(saved.error().description());
        }
    }

    if (summarized) {
        qCInfo(AppLog::meeting()) << "Processing complete — summary generated";
    } else {
        const auto message = bindings.summarizer ? bindings.summarizer->errorMessage() : std::nullopt;
        qCCritical(AppLog::meeting()).noquote()
            << QStringLiteral("Processing complete — summary failed: %1").arg(message.value_or(QStringLiteral("unknown")));
    }
}

// Repairs the records synchronously with a single save, then queues the slow attribution and
// summaries. Meetings left to audio recovery are in neither the closing nor the queued work.
void MeetingDetectionService::closeOrphanedMeetings() {
    const MeetingBindings& bindings = MeetingBindings::shared();
    const auto context = bindings.modelContext;
    if (!context) return;

    using MF = Meeting::Fields;
    const QString recording = rawValue(MeetingProcessingStatus::recording);
    const QString processing = rawValue(MeetingProcessingStatus::processing);
    // Meetings left "processing" were ended by an earlier run whose post-meeting work never
    // finished (the program quit); they are finished here as well rather than staying stuck.
    auto found = context->fetch(FetchDescriptor<Meeting>(MF::processingStatusRaw.in({recording, processing})));
    if (!found) {
        qCCritical(AppLog::meeting()).noquote()
            << QStringLiteral("Fetch failed in closeOrphanedMeetings: %1").arg(found.error().description());
        return;
    }
    if (found->empty()) return;

    // A meeting cut off while recording holds only what was transcribed live: the speech its run
    // still buffered, queued or transcribed is on disk, and audio recovery brings it into the
    // meeting before the meeting is closed and summarised once.
    const auto leftToRecovery = [&bindings](const Meeting& meeting) {
        // An end time or a summary shows that the meeting got past recording, so such a meeting is
        // finished here even when recovery is on.
        return bindings.recoveryFinishesInterruptedMeetings && !meeting.endTime() && !meeting.summary();
    };
    std::vector<std::shared_ptr<Meeting>> closed;
    for (const auto& meeting : *found) {
        // The start chain can run again while this run records (a sign-in): its meeting is no orphan.
        if (currentMeeting_ && meeting->id() == currentMeeting_->id()) continue;
        const auto transcripts = meeting->transcripts();
        if (leftToRecovery(*meeting)) {
            // Moving it to "processing" takes it out of "recording" while the next start's fetch
            // still finds it. One already "processing" needs no change.
            if (meeting->processingStatusRaw() == recording) {
                meeting->setProcessingStatusRaw(processing);
                qCInfo(AppLog::meeting()).noquote()
                    << QStringLiteral("Interrupted meeting left to audio recovery: %1 (%2 transcripts)")
                           .arg(AppLog::privateValue(meeting->title()))
                           .arg(static_cast<qint64>(transcripts.size()));
            }
            continue;
        }
        if (meeting->processingStatusRaw() == recording) {
            std::optional<QDateTime> end = meeting->endTime();
            if (!end) {
                // Takes the latest end, not the last row's: statements ending 10:05, 10:20 and
                // 10:12 give 10:20. Without statements the meeting ends at its own start, with
                // zero length.
                for (const auto& transcript : transcripts) {
                    if (!end || transcript->endTime() > *end) end = transcript->endTime();
                }
            }
            meeting->setEndTime(end.value_or(meeting->startTime()));
            qCInfo(AppLog::meeting()).noquote() << QStringLiteral("Closed orphaned meeting: %1 (%2 transcripts)")
                                                       .arg(AppLog::privateValue(meeting->title()))
                                                       .arg(static_cast<qint64>(transcripts.size()));
        } else {
            // Here the statements are not consulted; a missing end time becomes the start.
            if (!meeting->endTime()) meeting->setEndTime(meeting->startTime());
            qCInfo(AppLog::meeting()).noquote()
                << QStringLiteral("Finishing interrupted processing: %1 (%2 transcripts)")
                       .arg(AppLog::privateValue(meeting->title()))
                       .arg(static_cast<qint64>(transcripts.size()));
        }
        // The status is settled before the queued work, so processOrphanedMeetings() has no status
        // to set.
        meeting->setProcessingStatusRaw(rawValue(MeetingProcessingStatus::ready));
        closed.push_back(meeting);
    }

    // One save covers every change of the loop. A failure is logged and the queued work still
    // starts.
    if (auto saved = context->save(); !saved) {
        qCCritical(AppLog::meeting()).noquote()
            << QStringLiteral("Save failed in closeOrphanedMeetings: %1").arg(saved.error().description());
    }

    QList<QUuid> pending;
    for (const auto& meeting : closed) {
        // Without statements there is nothing to attribute or summarise, and an existing summary
        // is kept.
        if (!meeting->transcripts().empty() && !meeting->summary()) pending.append(meeting->id());
    }
    if (pending.isEmpty()) return;
    QPointer<MeetingDetectionService> self(this);
    // Queued, so the work begins from the event loop after this call has returned and start-up is
    // not held up by it.
    QMetaObject::invokeMethod(
        this,
        [self, pending] {
            if (self) self->processOrphanedMeetings(pending);
        },
        Qt::QueuedConnection);
}

// The ids are taken by value because the queued lambda that owns the list is gone after the first
// suspension. No member of the service is used, so its destruction does not disturb the loop.
QCoro::Task<> MeetingDetectionService::processOrphanedMeetings(QList<QUuid> ids) {
    const MeetingBindings bindings = MeetingBindings::shared();
    for (const QUuid& id : ids) {
        auto meeting = fetchMeeting(bindings.modelContext, id);
        // A meeting deleted in the meantime is skipped; the rest still get their turn.
        if (!meeting) continue;
        co_await attribute(bindings.attribution, meeting);
        meeting = fetchMeeting(bindings.modelContext, id);
        if (!meeting) continue;
        autoTitleConversation(*meeting);
        // Awaited before the next id, so summaries run one at a time. The result is dropped: a
        // failure does not stop the loop.
        co_await summarize(bindings.summarizer, meeting);
    }
}

}  // namespace quorix
