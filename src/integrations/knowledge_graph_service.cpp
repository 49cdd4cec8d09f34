/*
 * Rebuilds the stored links and contradictions of one meeting from the references in its
 * statements and action items. process() copies what it needs from the main context, extracts
 * statement references on the pool, awaits checkLinearIssues, and then hands plain values and
 * fresh contradictions to writeRows on the pool. The summary's id, taken at the start, ties the
 * stages together: writeRows gives up if it has changed. configure() has to supply the contexts
 * first, since process() returns without work when it gets none.
 */
#include "integrations/knowledge_graph_service.h"

#include "core/app_log.h"
#include "core/pool_task.h"
#include "integrations/integration_service.h"
#include "integrations/knowledge_graph_rules.h"
#include "model/action_item.h"
#include "model/contradiction.h"
#include "model/external_link.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace quorix {
namespace {

// A plain copy of an action item, so that no model object has to be kept across the look-ups.
struct ActionItemText {
    QUuid id;
    QString text;
};

QString idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces);
}

// Identifies the state a run was based on. No summary is a state too: none equals none, so a
// meeting that still has no summary passes the later comparison.
std::optional<QUuid> summaryMark(const Meeting& meeting) {
    const auto summary = meeting.summary();
    return summary ? std::optional(summary->id()) : std::nullopt;
}

std::shared_ptr<ExternalLink> linkFor(const QString& sourceType, const QUuid& sourceID, const ExtractedReference& reference) {
    return ExternalLink::create(sourceType, sourceID, reference.platform, reference.identifier, reference.url,
                                reference.displayText);
}

// Deletes the meeting's links and contradictions in `context` without saving; returns how many.
std::expected<std::pair<qint64, qint64>, StoreError> deletePriorRows(const std::shared_ptr<Meeting>& meeting,
                                                                    ModelContext& context) {
    // Links are found by source id, not through the meeting, so the action items' ids must be
    // gathered too: a meeting with three action items gives four ids.
    QList<QUuid> sources{meeting->id()};
    if (const auto summary = meeting->summary()) {
        for (const auto& item : summary->actionItems()) sources << item->id();
    }
    auto links = context.fetch(FetchDescriptor<ExternalLink>(ExternalLink::Fields::sourceID.in(sources)));
    if (!links) return std::unexpected(links.error());
    for (const auto& link : *links) context.remove(link);
    auto contradictions =
        context.fetch(FetchDescriptor<Contradiction>(Contradiction::Fields::spokenMeeting.id() == meeting->id()));
    // At this point the links are already marked for removal in the context; the caller has to
    // abandon the save on this error, as writeRows does by returning false.
    if (!contradictions) return std::unexpected(contradictions.error());
    for (const auto& contradiction : *contradictions) context.remove(contradiction);
    return std::pair(static_cast<qint64>(links->size()), static_cast<qint64>(contradictions->size()));
}

// The texts of the meeting's statements in the order the meeting holds them, read as plain values
// (no statement objects are made).
std::expected<QStringList, StoreError> statementTexts(ModelContext& context, const QUuid& meetingID) {
    QStringList texts;
    auto visited = context.visitValues(FetchDescriptor<Transcript>(Transcript::Fields::meeting.id() == meetingID),
                                       {Transcript::kText}, [&texts](const QVariantList& row) {
                                           // Transcript::kText is the one column asked for, so the
                                           // text is at index 0.
                                           texts << row[0].toString();
                                           return true;
                                       });
    if (!visited) return std::unexpected(visited.error());
    return texts;
}

// Action-item links need their own source id, whereas statement links all take the meeting's id.
struct LinkToWrite {
    QUuid sourceID;
    ExtractedReference reference;
};

// Replaces the meeting's rows in one save of a context of its own (pool thread). The meeting is
// read again inside the save's transaction: when it is gone or its summary is no longer `mark`
// (replaced or removed during the look-ups; the run for the new one writes the rows), nothing is
// written, and no other save can come between that check and the write.
void writeRows(const ModelContainer& container, const QUuid& meetingID, const std::optional<QUuid>& mark,
               const std::vector<ExtractedReference>& statementReferences, const std::vector<LinkToWrite>& actionItemLinks,
               const std::vector<std::shared_ptr<Contradiction>>& contradictions) {
    auto made = container.makeContext();
    if (!made) {
        qCWarning(AppLog::knowledge()).noquote()
            << QStringLiteral("Could not open the store for %1: %2").arg(idText(meetingID), made.error().description());
        return;
    }
    ModelContext& context = **made;
    QString title;
    // The outcome has three forms: an error when saving failed, false when the callback gave up,
    // and true when the rows were replaced.
    auto saved = context.saveAfter([&] {
        auto again = context.fetch(FetchDescriptor<Meeting>(Meeting::Fields::id == meetingID));
        if (!again) {
            qCWarning(AppLog::knowledge()).noquote()
                << QStringLiteral("Could not re-fetch meeting after Linear search: %1").arg(again.error().description());
            return false;
        }
        if (again->empty()) return false;
        const std::shared_ptr<Meeting> current = again->front();
        // If the look-ups began with summary A and it has since become B, the collected
        // action-item ids belong to A and their links would point at replaced items. A summary
        // that appeared or vanished meanwhile also stops the write.
        if (summaryMark(*current) != mark) return false;
        // Kept outside the callback because the closing log line needs it after the save.
        title = current->title();
        // Old rows go before new ones are inserted; the other way round, the purge could match the
        // new rows as well, since they carry the same source ids.
        auto purged = deletePriorRows(current, context);
        if (!purged) {
            qCWarning(AppLog::knowledge()).noquote()
                << QStringLiteral("Failed to purge prior rows for %1: %2 \u2014 skipping reprocess")
                       .arg(AppLog::privateValue(title), purged.error().description());
            return false;
        }
        if (purged->first > 0 || purged->second > 0) {
            qCInfo(AppLog::knowledge()).noquote() << QStringLiteral("Purged %1 links, %2 contradictions before reprocessing")
                                                         .arg(purged->first)
                                                         .arg(purged->second);
        }
        for (const ExtractedReference& reference : statementReferences) {
            context.insert(linkFor(QStringLiteral("meeting"), meetingID, reference));
        }
        for (const LinkToWrite& link : actionItemLinks) {
            context.insert(linkFor(QStringLiteral("actionItem"), link.sourceID, link.reference));
        }
        // The contradictions were created without a meeting. Setting it here, to the object read
        // in this same context, is also what lets the next run's purge find them.
        for (const auto& contradiction : contradictions) {
            context.insert(contradiction);
            contradiction->setSpokenMeeting(current);
        }
        return true;
    });
    if (!saved) {
        qCWarning(AppLog::knowledge()).noquote() << QStringLiteral("Failed to save: %1").arg(saved.error().description());
        return;
    }
    // The callback gave up and has already logged where a failure was the cause, so no success
    // line is written.
    if (!*saved) return;
    qCInfo(AppLog::knowledge()).noquote() << QStringLiteral("Processed %1: %2 links, %3 contradictions")
                                                 .arg(AppLog::privateValue(title))
                                                 .arg(statementReferences.size())
                                                 .arg(contradictions.size());
}

}  // namespace

// Allocated once and not deleted, so no destructor runs during static teardown while a coroutine
// or pool task may still be under way.
KnowledgeGraphService& KnowledgeGraphService::shared() {
    static KnowledgeGraphService* instance = new KnowledgeGraphService();
    return *instance;
}

KnowledgeGraphService::KnowledgeGraphService(QObject* parent) : QObject(parent) {}

void KnowledgeGraphService::configure(KnowledgeGraphEnvironment environment) {
    environment_ = std::move(environment);
}

// Resolved at each call, so an integration service set through configure() takes effect without
// being cached here.
IntegrationService& KnowledgeGraphService::integrations() const {
    return environment_.integrations ? *environment_.integrations : IntegrationService::shared();
}

// Looks the meeting up by id and passes it to the overload that does the work. A failed fetch is a
// warning, while a meeting deleted in the meantime is an ordinary outcome and logged as
// information.
QCoro::Task<> KnowledgeGraphService::process(QUuid meetingID) {
    const auto context = environment_.mainContext ? environment_.mainContext() : nullptr;
    if (!context) co_return;
    FetchDescriptor<Meeting> descriptor(Meeting::Fields::id == meetingID);
    descriptor.fetchLimit = 1;
    auto found = context->fetch(descriptor);
    if (!found) {
        qCWarning(AppLog::knowledge()).noquote() << QStringLiteral("Failed to fetch meeting %1 for knowledge graph: %2")
                                                        .arg(idText(meetingID), found.error().description());
        co_return;
    }
    if (found->empty()) {
        qCInfo(AppLog::knowledge()).noquote()
            << QStringLiteral("Meeting %1 gone before knowledge-graph processing \u2014 skipping").arg(idText(meetingID));
        co_return;
    }
    auto processing = process(found->front());
    co_await processing;
}

// The shared pointer is taken by value because a coroutine's reference parameter could dangle
// after the first suspension.
QCoro::Task<> KnowledgeGraphService::process(std::shared_ptr<Meeting> meeting) {
    const auto reader = environment_.mainContext ? environment_.mainContext() : nullptr;
    if (!reader) co_return;

    // Everything needed after the look-ups is captured now: the meeting may change meanwhile.
    const QUuid meetingID = meeting->id();
    // Taken before the first suspension, together with the action items below, so both describe
    // the same summary.
    const std::optional<QUuid> mark = summaryMark(*meeting);
    auto texts = statementTexts(*reader, meetingID);
    if (!texts) {
        qCWarning(AppLog::knowledge()).noquote() << QStringLiteral("Failed to read the statements of %1: %2")
                                                        .arg(idText(meetingID), texts.error().description());
        co_return;
    }
    std::vector<ActionItemText> actionItems;
    QStringList actionItemTexts;
    if (const auto summary = meeting->summary()) {
        for (const auto& item : summary->actionItems()) {
            actionItems.push_back({item->id(), item->text()});
            actionItemTexts << item->text();
        }
    }
    // Drops this coroutine's hold on the meeting before it suspends; from here on the copied
    // values are used, and writeRows fetches the meeting again.
    meeting.reset();

    // The service can be destroyed while the coroutine is suspended, so the pointer is tested
    // after an await before members are touched again.
    QPointer<KnowledgeGraphService> self(this);
    // The expressions run over every statement: on the pool, not on the window's thread.
    auto extracting = runOnPool([texts = std::move(*texts)] { return distinctReferences(texts); });
    std::vector<ExtractedReference> statementReferences = co_await extracting;
    if (self == nullptr) co_return;
    // Without action items this yields an empty list, and the run still goes on, so that outdated
    // rows are removed.
    auto checking = checkLinearIssues(actionItemTexts);
    std::vector<std::shared_ptr<Contradiction>> contradictions = co_await checking;
    if (self == nullptr) co_return;

    // Asked for after the look-ups; if there is none, the run ends with the earlier rows
    // untouched.
    const auto container = environment_.container ? environment_.container() : nullptr;
    if (!container) co_return;
    std::vector<LinkToWrite> actionItemLinks;
    if (mark) {
        // An item that names two issues gives two entries with the same source id.
        for (const ActionItemText& item : actionItems) {
            for (ExtractedReference& reference : extractReferences(item.text)) {
                actionItemLinks.push_back({item.id, std::move(reference)});
            }
        }
    }
    // Thousands of rows to delete and insert: written on the pool in a context of its own. The
    // contradictions are fresh objects in no context; nothing here keeps them once handed over.
    auto writing = runOnPool([container, meetingID, mark, statementReferences = std::move(statementReferences),
                              actionItemLinks = std::move(actionItemLinks), contradictions = std::move(contradictions)] {
        // The task captures values and not the service, so the write can finish even if the
        // service is destroyed meanwhile.
        writeRows(*container, meetingID, mark, statementReferences, actionItemLinks, contradictions);
    });
    co_await writing;
}

// Searches one reference at a time, awaiting each answer before the next. A contradiction arises
// when an action item still names an issue that Linear holds as finished.
QCoro::Task<std::vector<std::shared_ptr<Contradiction>>> KnowledgeGraphService::checkLinearIssues(QStringList actionItemTexts) {
    std::vector<std::shared_ptr<Contradiction>> contradictions;
    QPointer<KnowledgeGraphService> self(this);
    int lookUps = 0;
    int notLookedUp = 0;
    for (const QString& text : actionItemTexts) {
        for (const ExtractedReference& reference : extractReferences(text)) {
            // Tested at the top of each pass because the previous one may have suspended. The rest
            // of a pass after its await uses locals, and the caller tests again on return.
            if (self == nullptr) co_return contradictions;
            if (reference.platform != IntegrationPlatform::linear) continue;
            // Read afresh for each reference, so disconnecting Linear midway stops further
            // searches. References skipped here are not part of the unchecked count.
            if (!integrations().connectedPlatforms().contains(rawValue(IntegrationPlatform::linear))) continue;
            // The cap covers the whole run, not a single item. The loop continues past it so that
            // the final warning can give the number left out.
            if (lookUps == kMaxLinearLookUps) {
                ++notLookedUp;
                continue;
            }
            // Counted before the search, so failed searches use up the allowance as well; an issue
            // named in two items counts twice.
            ++lookUps;
            auto searching = integrations().searchLinearIssues(reference.identifier);
            const auto records = co_await searching;
            // A failed search costs this one reference and does not end the run.
            if (!records) {
                // The description may carry the server's own text: private.
                qCWarning(AppLog::knowledge()).noquote()
                    << QStringLiteral("Failed to check Linear issue %1: %2")
                           .arg(reference.identifier, AppLog::privateValue(records.error().errorDescription()));
                continue;
            }
            const auto issue = findIssueNode(reference.identifier, *records);
            if (!issue) continue;
            const QJsonValue state = issue->value(QLatin1String("state"));
            // A missing or mistyped state leaves an undefined name, which the next test passes
            // over instead of claiming a contradiction.
            const QJsonValue name = state.isObject() ? state.toObject().value(QLatin1String("name")) : QJsonValue();
            if (!name.isString() || !isFinishedLinearState(name.toString())) continue;
            const QJsonValue url = issue->value(QLatin1String("url"));
            // The state name is quoted in the server's own letter case, for example "Linear ABC-12
            // is marked as Done". A missing link is stored as none.
            contradictions.push_back(Contradiction::create(
                QStringLiteral("Action item: ") + text,
                QStringLiteral("Linear %1 is marked as %2").arg(reference.identifier, name.toString()),
                IntegrationPlatform::linear, url.isString() ? std::optional(url.toString()) : std::nullopt));
        }
    }
    if (notLookedUp > 0) {
        qCWarning(AppLog::knowledge()).noquote()
            << QStringLiteral("Looked up the first %1 Linear references of the action items; %2 more were not checked")
                   .arg(kMaxLinearLookUps)
                   .arg(notLookedUp);
    }
    co_return contradictions;
}

}  // namespace quorix
