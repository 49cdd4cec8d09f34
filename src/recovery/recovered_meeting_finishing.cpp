// The post-meeting work for meetings recovery created or found unfinished: attribution, a summary
// and the status "ready", one meeting at a time.
#include "recovery/audio_recovery_service.h"

#include "core/app_log.h"
#include "meetings/meeting_bindings.h"
#include "model/meeting.h"
#include "model/meeting_processing_status.h"
#include "model/model_context.h"

#include <QPointer>

namespace quorix {
namespace {

std::shared_ptr<Meeting> fetchMeetingByID(const std::shared_ptr<ModelContext>& context, const QUuid& id) {
    if (!context) return nullptr;
    auto found = context->fetch(FetchDescriptor<Meeting>(Meeting::Fields::id == id));
    if (!found || found->empty()) return nullptr;
    return found->front();
}

}  // namespace

QCoro::Task<> AudioRecoveryService::finishRecoveredMeetings(std::optional<QSet<QUuid>> restrictedTo) {
    QPointer<AudioRecoveryService> self(this);
    auto context = modelContext();
    if (!context) co_return;
    const auto processing = context->fetch(FetchDescriptor<Meeting>(
        Meeting::Fields::processingStatusRaw == rawValue(MeetingProcessingStatus::processing)));
    if (!processing) co_return;
    QList<QUuid> candidates;
    for (const auto& meeting : *processing) {
        if (meeting->summary()) continue;
        if (restrictedTo && !restrictedTo->contains(meeting->id())) continue;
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

        if (bindings.attribution) {
            auto attributing = bindings.attribution->attribute(meeting);
            co_await attributing;
        } else {
            qCInfo(AppLog::transcription()) << "No speaker attribution bound; recovered statements keep their labels";
        }
        if (!self) co_return;
        meeting = fetchMeetingByID(context, id);
        if (!meeting) continue;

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
        if (auto saved = context->save(); !saved) {
            qCCritical(AppLog::transcription()).noquote()
                << QStringLiteral("Recovered meeting status save failed: %1").arg(saved.error().description());
        }
    }
}

}  // namespace quorix
