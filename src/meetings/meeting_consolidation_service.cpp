#include "meetings/meeting_consolidation_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "meetings/meeting_bindings.h"
#include "meetings/meeting_store_access.h"
#include "meetings/meeting_titles.h"
#include "model/meeting.h"
#include "model/model_context.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>

#include <algorithm>

namespace quorix {
namespace {

using MeetingList = std::vector<std::shared_ptr<Meeting>>;

// The next meeting continues the previous one by title.
bool continuesByTitle(const Meeting& previous, const Meeting& next) {
    if (previous.title() != next.title()) return false;
    const auto previousEvent = previous.calendarEventID();
    const auto nextEvent = next.calendarEventID();
    if (previousEvent && nextEvent && *previousEvent != *nextEvent) return false;
    const auto previousEnd = previous.endTime();
    if (!previousEnd) return false;
    const double gap = secondsBetween(*previousEnd, next.startTime());
    return gap >= 0 && gap <= MeetingConsolidationService::sameTitleGapSeconds;
}

// Asks for the summary of one surviving target, fetched again from the consolidation's context.
QCoro::Task<> summarizeAgain(std::shared_ptr<ModelContext> context, QUuid id) {
    FetchDescriptor<Meeting> descriptor(Meeting::Fields::id == id);
    descriptor.fetchLimit = 1;
    auto rows = context->fetch(descriptor);
    if (!rows) {
        qCCritical(AppLog::meeting()).noquote()
            << QStringLiteral("Post-consolidation summary refetch failed: %1").arg(rows.error().description());
        co_return;
    }
    if (rows->empty()) co_return;
    const auto summarizer = MeetingBindings::shared().summarizer;
    if (!summarizer) {
        qCInfo(AppLog::meeting()) << "No summarizer bound; merged meeting left without summary";
        co_return;
    }
    co_await summarizer->summarize(rows->front());
}

}  // namespace

MeetingConsolidationService::MeetingConsolidationService(QObject* parent) : QObject(parent) {}

MeetingConsolidationService* MeetingConsolidationService::shared() {
    static MeetingConsolidationService* service = new MeetingConsolidationService();
    return service;
}

int MeetingConsolidationService::consolidate(const QDateTime& from, const QDateTime& to,
                                             const std::shared_ptr<ModelContext>& context) {
    using MF = Meeting::Fields;
    auto fetched = context->fetch(
        FetchDescriptor<Meeting>(MF::startTime >= from && MF::startTime < to, {MF::startTime.ascending()}));
    if (!fetched) {
        const QString description = fetched.error().description();
        if (errorMessage_ != QStringLiteral("Consolidation fetch failed: ") + description) {
            errorMessage_ = QStringLiteral("Consolidation fetch failed: ") + description;
            emit errorMessageChanged();
        }
        qCCritical(AppLog::meeting()).noquote() << QStringLiteral("Consolidation fetch failed: %1").arg(description);
        return 0;
    }

    MeetingList candidates;
    for (const auto& meeting : *fetched) {
        if (meeting->endTime()) candidates.push_back(meeting);
    }

    QSet<QUuid> absorbed;
    QList<QUuid> targets;
    auto mergeGroup = [&](const MeetingList& group) {
        const MeetingList sources(group.begin() + 1, group.end());
        if (!merge(group.front(), sources, context)) return;
        for (const auto& source : sources) absorbed.insert(source->id());
        targets.append(group.front()->id());
    };

    // Calendar-event pass: groups in the order their event first appears.
    QList<QString> eventOrder;
    QHash<QString, MeetingList> byEvent;
    for (const auto& meeting : candidates) {
        const auto event = meeting->calendarEventID();
        if (!event) continue;
        if (!byEvent.contains(*event)) eventOrder.append(*event);
        byEvent[*event].push_back(meeting);
    }
    std::vector<MeetingList> eventGroups;
    for (const QString& event : eventOrder) {
        MeetingList meetings = byEvent.value(event);
        std::ranges::stable_sort(meetings, {}, [](const auto& m) { return m->startTime(); });
        MeetingList run;
        for (const auto& meeting : meetings) {
            if (!run.empty() &&
                secondsBetween(run.back()->startTime(), meeting->startTime()) > calendarSplitSeconds) {
                if (run.size() >= 2) eventGroups.push_back(run);
                run.clear();
            }
            run.push_back(meeting);
        }
        if (run.size() >= 2) eventGroups.push_back(run);
    }
    for (const auto& group : eventGroups) mergeGroup(group);

    // Same-title pass over what the first pass left. A failed merge has already deleted its sources
    // in the context (the deletion waits for the next save); folding anything into one of them
    // would delete those statements' meeting with it.
    MeetingList remaining;
    for (const auto& meeting : candidates) {
        if (!absorbed.contains(meeting->id()) && !meeting->isDeleted()) remaining.push_back(meeting);
    }
    std::ranges::stable_sort(remaining, {}, [](const auto& m) { return m->startTime(); });
    std::vector<MeetingList> titleGroups;
    MeetingList run;
    auto closeRun = [&] {
        if (run.size() >= 2) titleGroups.push_back(run);
        run.clear();
    };
    for (const auto& meeting : remaining) {
        if (isGenericMeetingTitle(meeting->title())) {
            closeRun();
        } else if (!run.empty() && continuesByTitle(*run.back(), *meeting)) {
            run.push_back(meeting);
        } else {
            closeRun();
            run.push_back(meeting);
        }
    }
    closeRun();
    for (const auto& group : titleGroups) mergeGroup(group);

    // Every surviving target is summarised again, after this call.
    QList<QUuid> survivors;
    for (const QUuid& id : targets) {
        if (!survivors.contains(id) && !absorbed.contains(id)) survivors.append(id);
    }
    for (const QUuid& id : survivors) {
        QMetaObject::invokeMethod(
            this, [context, id] { summarizeAgain(context, id); }, Qt::QueuedConnection);
    }

    const QDateTime now = Clock::shared()->now();
    if (lastRunDate_ != now) {
        lastRunDate_ = now;
        emit lastRunDateChanged();
    }
    const auto count = static_cast<int>(absorbed.size());
    if (lastRunMergeCount_ != count) {
        lastRunMergeCount_ = count;
        emit lastRunMergeCountChanged();
    }
    if (!survivors.isEmpty()) {
        qCInfo(AppLog::meeting()).noquote()
            << QStringLiteral("Consolidated %1 fragments into %2 meetings").arg(count).arg(survivors.size());
    }
    return count;
}

}  // namespace quorix
