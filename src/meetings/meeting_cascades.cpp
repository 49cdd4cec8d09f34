// The merge and the delete cascades of MeetingConsolidationService. The store only clears the
// other side of a relationship when a row goes, so these delete what hangs on a meeting or a
// summary themselves.
#include "meetings/meeting_consolidation_service.h"

#include "core/app_log.h"
#include "core/error_reporter.h"
#include "meetings/meeting_bindings.h"
#include "meetings/meeting_store_access.h"
#include "model/action_item.h"
#include "model/contradiction.h"
#include "model/external_link.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_context.h"
#include "model/transcript.h"

namespace quorix {
namespace {

void reportMergeError(const StoreError& error, const QString& extraKey, const QString& extraValue) {
    reportError(reportableStoreError(error), QStringLiteral("meeting.merge"), QVariantMap{{extraKey, extraValue}});
}

}  // namespace

std::shared_ptr<Meeting> MeetingConsolidationService::merge(const std::shared_ptr<Meeting>& target,
                                                            const std::vector<std::shared_ptr<Meeting>>& sources,
                                                            const std::shared_ptr<ModelContext>& context) {
    if (sources.empty()) return target;

    for (const auto& source : sources) {
        for (const auto& transcript : source->transcripts()) transcript->setMeeting(target);

        if (source->startTime() < target->startTime()) target->setStartTime(source->startTime());
        if (const auto sourceEnd = source->endTime()) {
            const auto targetEnd = target->endTime();
            if (!targetEnd || *sourceEnd > *targetEnd) target->setEndTime(sourceEnd);
        }

        const QStringList existing = target->attendeeNames();
        QStringList added;
        for (const QString& name : source->attendeeNames()) {
            if (!existing.contains(name, Qt::CaseSensitive)) added.append(name);
        }
        if (!added.isEmpty()) target->setAttendeeNames(existing + added);

        rekeyLinks(source, target, context);
        if (const auto summary = source->summary()) deleteSummaryForMerge(summary, context);
        context->remove(source);
    }

    if (const auto summary = target->summary()) {
        deleteSummaryForMerge(summary, context);
        target->setSummary(nullptr);
    }

    if (auto saved = context->save(); !saved) {
        qCCritical(AppLog::meeting()).noquote() << QStringLiteral("Merge save failed: %1").arg(saved.error().description());
        reportMergeError(saved.error(), QStringLiteral("sources"), QString::number(sources.size()));
        return nullptr;
    }
    return target;
}

void MeetingConsolidationService::rekeyLinks(const std::shared_ptr<Meeting>& source,
                                             const std::shared_ptr<Meeting>& target,
                                             const std::shared_ptr<ModelContext>& context) {
    auto fail = [](const StoreError& error) {
        qCCritical(AppLog::meeting()).noquote() << QStringLiteral("Merge link re-key failed: %1").arg(error.description());
        reportMergeError(error, QStringLiteral("step"), QStringLiteral("rekey-links"));
    };
    auto links = context->fetch(FetchDescriptor<ExternalLink>(ExternalLink::Fields::sourceID == source->id()));
    if (!links) return fail(links.error());
    for (const auto& link : *links) link->setSourceID(target->id());

    auto contradictions =
        context->fetch(FetchDescriptor<Contradiction>(Contradiction::Fields::spokenMeeting.id() == source->id()));
    if (!contradictions) return fail(contradictions.error());
    for (const auto& contradiction : *contradictions) contradiction->setSpokenMeeting(target);
}

void MeetingConsolidationService::deleteSummaryForMerge(const std::shared_ptr<MeetingSummary>& summary,
                                                        const std::shared_ptr<ModelContext>& context) {
    auto deleted = deleteSummaryCascade(summary, context);
    if (deleted) return;
    qCCritical(AppLog::meeting()).noquote()
        << QStringLiteral("Merge summary cascade failed: %1").arg(deleted.error().description());
    reportMergeError(deleted.error(), QStringLiteral("step"), QStringLiteral("summary-cascade"));
    for (const auto& item : summary->actionItems()) context->remove(item);
    context->remove(summary);
}

std::expected<void, StoreError> MeetingConsolidationService::deleteSummaryCascade(
    const std::shared_ptr<MeetingSummary>& summary, const std::shared_ptr<ModelContext>& context) {
    const auto items = summary->actionItems();
    QSet<QUuid> itemIDs;
    for (const auto& item : items) itemIDs.insert(item->id());
    if (auto deleted = deleteExternalLinks(itemIDs, context); !deleted) return deleted;
    for (const auto& item : items) context->remove(item);
    context->remove(summary);
    return {};
}

std::expected<void, StoreError> MeetingConsolidationService::deleteExternalLinks(
    const QSet<QUuid>& sourceIDs, const std::shared_ptr<ModelContext>& context) {
    if (sourceIDs.isEmpty()) return {};
    auto links = context->fetch(FetchDescriptor<ExternalLink>(ExternalLink::Fields::sourceID.in(sourceIDs.values())));
    if (!links) return std::unexpected(links.error());
    for (const auto& link : *links) context->remove(link);
    return {};
}

std::expected<void, StoreError> MeetingConsolidationService::deleteMeetingCascade(
    const std::shared_ptr<Meeting>& meeting, const std::shared_ptr<ModelContext>& context) {
    const QUuid id = meeting->id();
    if (const auto summary = meeting->summary()) {
        if (auto deleted = deleteSummaryCascade(summary, context); !deleted) return deleted;
    }

    QStringList snippetPaths;
    for (const auto& transcript : meeting->transcripts()) {
        if (const auto path = transcript->snippetPath(); path && !path->isEmpty()) snippetPaths.append(*path);
        context->remove(transcript);
    }

    if (auto deleted = deleteExternalLinks({id}, context); !deleted) return deleted;
    auto contradictions =
        context->fetch(FetchDescriptor<Contradiction>(Contradiction::Fields::spokenMeeting.id() == id));
    if (!contradictions) return std::unexpected(contradictions.error());
    for (const auto& contradiction : *contradictions) context->remove(contradiction);

    context->remove(meeting);
    if (auto saved = context->save(); !saved) return saved;

    // The rows are gone; their voice snippets would otherwise stay on disk for good. A file that a
    // statement elsewhere still names (or that we cannot check) stays.
    snippetPaths.removeDuplicates();
    if (const auto remover = MeetingBindings::shared().voiceSnippets) {
        for (const QString& path : snippetPaths) {
            FetchDescriptor<Transcript> stillNamed(Transcript::Fields::snippetPath == path);
            stillNamed.fetchLimit = 1;
            const auto others = context->fetch(stillNamed);
            if (!others || !others->empty()) continue;
            remover->deleteSnippet(path);
        }
    } else if (!snippetPaths.isEmpty()) {
        qCInfo(AppLog::meeting()) << "No voice snippet remover bound; snippet files kept";
    }
    return {};
}

}  // namespace quorix
