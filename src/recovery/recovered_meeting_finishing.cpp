// The post-meeting work for meetings recovery created or found unfinished: attribution, an
// automatic title, a summary and the status "ready", one meeting at a time. A meeting an earlier
// run left recording is closed here first, at its last statement, once recovery has brought in
// the rest of its speech.
#include "recovery/audio_recovery_service.h"

#include "core/app_log.h"
#include "meetings/meeting_bindings.h"
#include "meetings/meeting_titles.h"
#include "model/meeting.h"
#include "model/meeting_processing_status.h"
#include "model/model_context.h"
#include "model/transcript.h"

#include <QPointer>

namespace quorix {
namespace {

std::shared_ptr<Meeting> fetchMeetingByID(const std::shared_ptr<ModelContext>& context, const QUuid& id) {
    if (!context) return nullptr;
    auto found = context->fetch(FetchDescriptor<Meeting>(Meeting::Fields::id == id));
    if (!found || found->empty()) return nullptr;
    return found->front();
}

void saveStatus(ModelContext& context) {
    if (auto saved = context.save(); !saved) {
        qCCritical(AppLog::transcription()).noquote()
            << QStringLiteral("Recovered meeting status save failed: %1").arg(saved.error().description());
    }
}

// Ends an interrupted meeting with its last statement (or at its start without any); false when
// it has no statement and so nothing to attribute or summarise (it is then "ready").
bool closeInterruptedMeeting(Meeting& meeting, ModelContext& context) {
    const auto transcripts = meeting.transcripts();
    QDateTime end = meeting.startTime();
    for (const auto& transcript : transcripts) end = std::max(end, transcript->endTime());
    meeting.setEndTime(end);
    if (transcripts.empty()) meeting.setProcessingStatusRaw(rawValue(MeetingProcessingStatus::ready));
    saveStatus(context);
    qCInfo(AppLog::transcription()).noquote() << QStringLiteral("Closed interrupted meeting: %1 (%2 transcripts)")
                                                     .arg(AppLog::privateValue(meeting.title()))
                                                     .arg(static_cast<qint64>(transcripts.size()));
    return !transcripts.empty();
}

}  // namespace

QCoro::Task<> AudioRecoveryService::finishRecoveredMeetings(std::optional<QSet<QUuid>> restrictedTo,
                                                           bool interruptedToo) {
    QPointer<AudioRecoveryService> self(this);
    auto context = modelContext();
    if (!context) co_return;
    const auto processing = context->fetch(FetchDescriptor<Meeting>(
        Meeting::Fields::processingStatusRaw == rawValue(MeetingProcessingStatus::processing)));
    if (!processing) co_return;
    QList<QUuid> candidates;
    for (const auto& meeting : *processing) {
        if (meeting->summary()) continue;
        // "processing" without an end: left recording by a run that is gone (meeting start-up).
        const bool interrupted = !meeting->endTime();
        if (interrupted ? !interruptedToo : restrictedTo && !restrictedTo->contains(meeting->id())) continue;
        candidates.append(meeting->id());
    }

    // The seams are taken once: the work below suspends while the app could rebind them.
    const MeetingBindings bindings = MeetingBindings::shared();
    for (const QUuid& id : candidates) {
        if (!self) co_return;
        context = modelContext();
        // A meeting whose own post-meeting work still runs gets its summary from that work.
        if (environment_.isPostMeetingTaskRunning && environment_.isPostMeetingTaskRunning(id)) continue;
        auto meeting = fetchMeetingByID(context, id);
        if (!meeting || meeting->summary()) continue;
        if (!meeting->endTime() && !closeInterruptedMeeting(*meeting, *context)) continue;

        if (bindings.attribution) {
            auto attributing = bindings.attribution->attribute(meeting);
            co_await attributing;
        } else {
            qCInfo(AppLog::transcription()) << "No speaker attribution bound; recovered statements keep their labels";
        }
        if (!self) co_return;
        meeting = fetchMeetingByID(context, id);
        if (!meeting) continue;
        autoTitleConversation(*meeting);

        if (bindings.summarizer) {
            auto summarizing = bindings.summarizer->summarize(meeting);
            co_await summarizing;
        } else {
            qCInfo(AppLog::transcription()) << "No summarizer bound; recovered meeting left without summary";
        }
        if (!self) co_return;
        meeting = fetchMeetingByID(context, id);
        if (!meeting) continue;
        meeting->setProcessingStatusRaw(rawValue(MeetingProcessingStatus::ready));
        saveStatus(*context);
    }
}

}  // namespace quorix
