/*
 * Turns a meeting's statements into a stored summary. The summarize coroutine checks the
 * statements, provider and key, reads the input, sends the prompt, stores the answer and hands the
 * meeting to the follow-up hooks. Reading and writing move to a pool context when the main context
 * has no unsaved changes, and only ids and plain values cross between the threads. Since the
 * service or the meeting can vanish during a wait, each step after one checks the service again
 * and finds the meeting by id. The set of running ids keeps one summary per meeting at a time,
 * while a counter drives the busy signal across meetings.
 */
#include "intelligence/summarization_service.h"

#include "intelligence/context_files_service.h"

#include "core/app_log.h"
#include "core/pool_task.h"
#include "intelligence/llm_provider.h"
#include "intelligence/provider_endpoints.h"
#include "intelligence/provider_requests.h"
#include "model/action_item.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>

#include <QCoroFuture>
#include <QCoroSignal>

namespace quorix {

namespace {

// A function-local static is built on first use, so shared and install can be called without
// regard to the order in which static objects are initialised.
std::unique_ptr<SummarizationService>& sharedInstance() {
    static std::unique_ptr<SummarizationService> instance;
    return instance;
}


}  // namespace

// The certificates go to the client here, before the first request can be sent through it.
SummarizationService::SummarizationService(IntelligenceEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    client_.setAdditionalCaCertificates(environment_.additionalCaCertificates);
}

SummarizationService::~SummarizationService() = default;

// If install has not run, the first call creates a service with a default environment.
SummarizationService& SummarizationService::shared() {
    std::unique_ptr<SummarizationService>& instance = sharedInstance();
    if (!instance) {
        instance = std::make_unique<SummarizationService>(IntelligenceEnvironment{});
    }
    return *instance;
}

// Replacing the instance destroys the previous one, so a reference kept from shared must not be
// used after this call. A summary still waiting in the old service notices through its QPointer
// and stops.
void SummarizationService::install(IntelligenceEnvironment environment) {
    sharedInstance() = std::make_unique<SummarizationService>(std::move(environment));
}

// The signal goes out only when the text differs; std::nullopt clears the message.
void SummarizationService::setErrorMessage(const std::optional<QString>& message) {
    if (errorMessage_ == message) {
        return;
    }
    errorMessage_ = message;
    emit errorMessageChanged();
}

// Counts summaries of different meetings that overlap. With two of them the count goes 0, 1, 2, 1,
// 0, and the signal is sent just twice: true on the first step and false on the last.
void SummarizationService::beginSummarizing() {
    if (activeCount_++ == 0) {
        emit isSummarizingChanged(true);
    }
}

// Needs exactly one call for each beginSummarizing; a missed one leaves the busy state on, an
// extra one takes the count below zero.
void SummarizationService::endSummarizing() {
    if (--activeCount_ == 0) {
        emit isSummarizingChanged(false);
    }
}

QString SummarizationService::selectedModel(const QString& providerId) const {
    return IntelligenceEnvironment::selectedModel(providerId);
}

// Keychain and settings are read on the pool so that a slow lookup does not block the calling
// thread. The lambda captures only the reader, not the service, and opens its own settings object
// there. The quorix:: prefix picks the free function; without it the name would find this member.
QCoro::Task<ProviderAndKey> SummarizationService::resolveProviderAndKey() {
    const KeychainRead keychain = environment_.keychainReader();
    QFuture<ProviderAndKey> lookup = runOnPool([keychain]() {
        return quorix::resolveProviderAndKey(keychain, *IntelligenceEnvironment::openSettings());
    });
    co_return co_await lookup;
}

// Gives true only when the summary was stored. Most failures leave a message for the user through
// setErrorMessage; a null or deleted meeting, or a service that went away, ends without one.
QCoro::Task<bool> SummarizationService::summarize(std::shared_ptr<Meeting> meeting) {
    if (!meeting || meeting->isDeleted()) {
        co_return false;
    }
    const QUuid meetingID = meeting->id();
    // The service can go while a step runs on the pool or waits for the provider (a test's service,
    // or the end of the process): the summary then ends where it is.
    QPointer<SummarizationService> self(this);
    if (running_.contains(meetingID)) {
        // Wait for the summary being written, then write a fresh one from the current statements.
        while (running_.contains(meetingID)) {
            // The signal also fires for other meetings, so the loop checks the id again each time.
            // When several calls wait for the same meeting, the first to resume inserts the id
            // before it suspends again, and the rest go back to waiting.
            co_await qCoro(this, &SummarizationService::meetingSummaryEnded);
            if (!self) co_return false;
        }
        // The meeting may have been deleted or merged during the wait, so the old pointer is
        // replaced by a fresh row.
        meeting = fetchMeeting(meetingID);
        if (!meeting) {
            co_return false;
        }
    }
    // Nothing may suspend between the check above and this insert, or two calls for one meeting
    // could both pass.
    running_.insert(meetingID);
    // Runs on every exit from here on, early returns included, so the id cannot stay blocked. The
    // signal is queued so that waiting calls resume from the event loop and not in the middle of
    // this coroutine's clean-up. With self as the receiver, Qt drops the queued call if the
    // service is destroyed first.
    const auto release = qScopeGuard([self, meetingID] {
        if (!self) return;
        self->running_.remove(meetingID);
        QMetaObject::invokeMethod(
            self, [self, meetingID] { emit self->meetingSummaryEnded(meetingID); }, Qt::QueuedConnection);
    });

    setErrorMessage(std::nullopt);
    const std::expected<qint64, StoreError> statementCount = countStatements(*meeting);
    if (!statementCount) {
        setErrorMessage(QStringLiteral("Couldn't read the meeting's transcripts: ") + statementCount.error().description());
        qCCritical(AppLog::summary(), "Reading the statements failed: %s",
                   qUtf8Printable(statementCount.error().description()));
        co_return false;
    }
    // Stops before the key lookup, so an empty meeting costs no provider request. A meeting
    // without a context also arrives here, since countStatements gives 0 for it.
    if (*statementCount == 0) {
        setErrorMessage(QStringLiteral("No transcripts to summarize. The meeting had no recorded speech."));
        qCInfo(AppLog::summary(), "No transcripts for meeting %s — skipping",
               qUtf8Printable(AppLog::privateValue(meeting->title())));
        co_return false;
    }

    const ProviderAndKey resolved = co_await resolveProviderAndKey();
    if (!self) co_return false;
    // An unknown id has to end here, because the dereference below relies on a match.
    if (!llmProviderFromId(resolved.providerId)) {
        setErrorMessage(SummarizationError::unsupportedProvider(resolved.providerId).localizedDescription());
        qCCritical(AppLog::summary(), "Unsupported provider %s — nothing sent", qUtf8Printable(resolved.providerId));
        co_return false;
    }
    const LlmProvider provider = *llmProviderFromId(resolved.providerId);
    // A stored but empty key is treated like a missing one.
    if (!resolved.apiKey || resolved.apiKey->isEmpty()) {
        setErrorMessage(QStringLiteral("No API key configured for ") + resolved.providerId +
                        QStringLiteral(". Add your key in Settings → AI & Transcription."));
        qCCritical(AppLog::summary(), "No API key for provider %s", qUtf8Printable(resolved.providerId));
        co_return false;
    }

    // The busy state starts only after the checks have passed. Each later exit has to call
    // endSummarizing, except those where the service itself is gone.
    beginSummarizing();
    // The title is copied now because the next line gives the meeting away; after that only
    // meetingID and a fresh fetch lead back to it.
    const QString title = meeting->title();
    const SummaryInputRead read = co_await readSummaryInput(std::move(meeting));
    if (!self) co_return false;
    // This has to be tested before the value: for a vanished meeting the value holds an empty
    // SummaryInput and not an error, so it would pass the next check and an empty prompt would be
    // sent.
    if (read.meetingGone) {
        endSummarizing();
        setErrorMessage(QStringLiteral("The meeting was removed while its summary was being written."));
        qCCritical(AppLog::summary(), "Meeting deleted or merged before its statements were read — nothing sent");
        co_return false;
    }
    if (!read.value) {
        endSummarizing();
        setErrorMessage(QStringLiteral("Couldn't read the meeting's transcripts: ") + read.value.error().description());
        qCCritical(AppLog::summary(), "Reading the statements failed: %s", qUtf8Printable(read.value.error().description()));
        co_return false;
    }
    const SummaryInput& input = *read.value;
    const QString model = selectedModel(resolved.providerId);
    const ProviderPrompt prompt{model, *resolved.apiKey, summarySystemPrompt(environment_.contextFolder()),
                                buildSummaryPrompt(input, environment_.dates)};
    const ProviderEndpoints endpoints = ProviderEndpoints::fromSettings();
    const ProviderOutcome<SummaryResult> outcome = co_await sendSummaryRequest(client_, provider, endpoints, prompt);
    if (!self) co_return false;

    if (!outcome.value) {
        const SummarizationError& error = outcome.value.error();
        endSummarizing();
        setErrorMessage(QStringLiteral("Summarization failed: ") + error.localizedDescription());
        // The open part of the log line uses publicDescription, which leaves out provider text;
        // the full message goes through privateValue.
        qCCritical(AppLog::summary(), "Error: provider=%s model=%s %s (%s)", qUtf8Printable(resolved.providerId),
                   qUtf8Printable(model), qUtf8Printable(error.publicDescription()),
                   qUtf8Printable(AppLog::privateValue(error.localizedDescription())));
        environment_.report(error, QStringLiteral("summarization.llm"),
                            {{QStringLiteral("provider"), resolved.providerId},
                             {QStringLiteral("model"), selectedModel(resolved.providerId)}});
        co_return false;
    }

    // The provider can take long enough for the meeting to be deleted or merged, so it is looked
    // up again before anything is written.
    const std::shared_ptr<Meeting> current = fetchMeeting(meetingID);
    if (!current) {
        endSummarizing();
        setErrorMessage(QStringLiteral("The meeting was removed while its summary was being written."));
        qCCritical(AppLog::summary(), "Meeting deleted or merged during summarization — result discarded");
        co_return false;
    }
    const qsizetype actionItemCount = outcome.value->actionItems.size();
    const bool saved = co_await persistSummary(*outcome.value, current, resolved.providerId);
    // Without the service there is no counter to lower and no hook to call, but the result of the
    // write still holds.
    if (!self) co_return saved;
    endSummarizing();
    qCInfo(AppLog::summary(), "Generated summary for %s — %lld action items",
           qUtf8Printable(AppLog::privateValue(title)), static_cast<long long>(actionItemCount));
    runFollowUps(current);
    co_return saved;
}

// Writes the transcript file directly, queues the knowledge graph pass, and asks about speakers
// only when at least one statement has none.
void SummarizationService::runFollowUps(const std::shared_ptr<Meeting>& meeting) {
    if (hooks_ == nullptr) {
        qCDebug(AppLog::summary(), "No follow-up hooks installed; transcript file, references and confirmation skipped");
        return;
    }
    hooks_->writeTranscriptFile(meeting);
    const QUuid meetingID = meeting->id();
    SummarizationHooks* hooks = hooks_;
    // Queued so that the pass starts from the event loop after the current step. The call holds a
    // plain pointer to the hooks, so they must still exist when it runs.
    QMetaObject::invokeMethod(this, [hooks, meetingID] { hooks->processKnowledgeGraph(meetingID); }, Qt::QueuedConnection);
    const std::shared_ptr<ModelContext> context = meeting->modelContext();
    if (!context) {
        return;
    }
    using TF = Transcript::Fields;
    // Only a count is needed, so no statements are loaded. With 40 statements, 3 of them without a
    // speaker, it gives 3 and the window is requested.
    const auto unattributed = context->fetchCount(FetchDescriptor<Transcript>(TF::meeting.id() == meetingID && TF::speaker.isAbsent()));
    // A failed count costs only the speaker question; the summary's result is not affected.
    if (!unattributed) {
        qCWarning(AppLog::summary(), "Could not count statements without a speaker: %s",
                  qUtf8Printable(unattributed.error().description()));
        return;
    }
    if (*unattributed > 0) {
        hooks_->showSpeakerConfirmation(meeting);
    }
}

// Stores the result by one of two routes, both through writeSummary: directly in the main context,
// or in a new context on the pool. Error texts are set here after the write, because writeSummary
// may run on a pool thread and must not touch the service.
QCoro::Task<bool> SummarizationService::persistSummary(SummaryResult result, std::shared_ptr<Meeting> meeting,
                                                       QString providerId) {
    const std::shared_ptr<ModelContext> context = environment_.mainContext ? environment_.mainContext() : nullptr;
    if (!context) {
        setErrorMessage(QStringLiteral("Summary generated but couldn't be saved — storage unavailable. Try regenerating."));
        qCCritical(AppLog::summary(), "No ModelContext — skipping persistence");
        co_return false;
    }
    // The id is taken before the pointer is dropped; writeSummary finds the meeting again in
    // whichever context it writes to.
    const QUuid meetingID = meeting->id();
    meeting.reset();
    // Model, hooks and container are copied into locals so that the pool lambda needs nothing from
    // the service, which may be destroyed while the write runs.
    const QString model = selectedModel(providerId);
    SummarizationHooks* hooks = hooks_;
    const std::shared_ptr<ModelContainer> container = environment_.container ? environment_.container() : nullptr;
    std::expected<void, QString> written;
    // A new context would not see changes the main one has not saved yet, so pending changes keep
    // the write here. The pool route needs both a container and a main context without changes.
    if (!container || context->hasChanges()) {
        // The main context's unsaved work is seen, and saved with the summary.
        written = writeSummary(*context, result, meetingID, providerId, model, hooks);
    } else {
        QPointer<SummarizationService> self(this);
        QFuture<std::expected<void, QString>> writing =
            runOnPool([container, result = std::move(result), meetingID, providerId, model, hooks]() -> std::expected<void, QString> {
                // The context is created inside the lambda, so it is made, used and released on
                // the pool thread.
                const auto own = container->makeContext();
                if (!own) {
                    qCCritical(AppLog::summary(), "Failed to save summary: %s", qUtf8Printable(own.error().description()));
                    return std::unexpected(QStringLiteral("Summary generated but failed to save: ") + own.error().description());
                }
                return writeSummary(**own, result, meetingID, providerId, model, hooks);
            });
        written = co_await writing;
        // The write may have succeeded even though the service is gone, so its result is returned
        // before any member is touched.
        if (self == nullptr) co_return written.has_value();
        // The main context's copy of the meeting reads the new summary from the row.
        (void)fetchMeeting(meetingID);
    }
    if (!written) {
        setErrorMessage(written.error());
        co_return false;
    }
    co_return true;
}

// Replaces the meeting's summary and adds the action items inside one saveAfter block, so that old
// and new are handled as a single change. It uses only its arguments and must run on the thread of
// the given context. The hooks pointer may be null.
std::expected<void, QString> SummarizationService::writeSummary(ModelContext& context, const SummaryResult& result,
                                                                const QUuid& meetingID, const QString& providerId,
                                                                const QString& model, SummarizationHooks* hooks) {
    // Each early return in the block sets this text first. It is checked before the save result,
    // so the user reads the specific reason.
    std::optional<QString> failure;
    const auto saved = context.saveAfter([&] {
        FetchDescriptor<Meeting> descriptor(Meeting::Fields::id == meetingID);
        descriptor.fetchLimit = 1;
        const auto rows = context.fetch(descriptor);
        // A failed fetch and a missing row end the same way, with the meeting reported as not
        // found.
        if (!rows || rows->empty()) {
            failure = QStringLiteral("Summary generated but couldn't be saved — meeting not found. Try regenerating.");
            qCCritical(AppLog::summary(), "Could not find meeting %s in context — skipping persistence",
                       qUtf8Printable(meetingID.toString(QUuid::WithoutBraces)));
            return false;
        }
        const std::shared_ptr<Meeting> target = rows->front();
        // Every assignee's speaker in one fetch, before the replacement leaves work pending.
        QStringList assignees;
        for (const ActionItemResult& item : result.actionItems) assignees.append(item.assignee);
        const QHash<QString, std::shared_ptr<Speaker>> speakers = fetchSpeakers(assignees, context);

        const auto previousSummary = target->fetchSummary();
        if (!previousSummary) {
            failure = QStringLiteral("Summary generated but couldn't replace the old summary: ") +
                      previousSummary.error().description();
            qCCritical(AppLog::summary(), "Reading the old summary failed: %s",
                       qUtf8Printable(previousSummary.error().description()));
            return false;
        }
        if (const std::shared_ptr<MeetingSummary> previous = *previousSummary) {
            // Missing hooks matter only when there is an old summary to remove; a meeting's first
            // summary is written without them.
            const std::expected<void, QString> removed =
                hooks != nullptr
                    ? hooks->deleteSummaryCascade(previous, context)
                    : std::expected<void, QString>(std::unexpected(QStringLiteral("summary clean-up is not available")));
            if (!removed) {
                failure = QStringLiteral("Summary generated but couldn't replace the old summary: ") + removed.error();
                qCCritical(AppLog::summary(), "Old summary cascade failed: %s", qUtf8Printable(removed.error()));
                return false;
            }
            // Clears the link to the removed summary before the new one takes its place.
            target->setSummary(nullptr);
        }

        const std::shared_ptr<MeetingSummary> summary = MeetingSummary::create(
            result.summary, result.keyDecisions, result.followUpTopics, providerId, model, nullptr);
        // The new summary joins the context before the meeting and the action items are linked to
        // it, so both ends of each link belong to the same context.
        context.insert(summary);
        target->setSummary(summary);
        for (const ActionItemResult& item : result.actionItems) {
            const std::shared_ptr<ActionItem> actionItem = ActionItem::create(item.task, item.dueDate, nullptr, nullptr);
            context.insert(actionItem);
            // A name without a matching speaker yields a null pointer, which leaves the item
            // unassigned but still saved.
            actionItem->setAssignedTo(speakers.value(item.assignee));
            actionItem->setSummary(summary);
        }
        return true;
    });
    if (failure) {
        return std::unexpected(*failure);
    }
    if (!saved) {
        const QString description = saved.error().description();
        qCCritical(AppLog::summary(), "Failed to save summary: %s", qUtf8Printable(description));
        return std::unexpected(QStringLiteral("Summary generated but failed to save: ") + description);
    }
    return {};
}

// Finds speakers by exact name with one query for the whole list. A failed query is logged and
// gives an empty map, so the summary is still written, with its items unassigned.
QHash<QString, std::shared_ptr<Speaker>> SummarizationService::fetchSpeakers(const QStringList& names,
                                                                              ModelContext& context) {
    QHash<QString, std::shared_ptr<Speaker>> byName;
    // Repeated names collapse here: three items for two people ask for two names.
    const QSet<QString> distinct(names.begin(), names.end());
    if (distinct.isEmpty()) {
        return byName;
    }
    const auto rows = context.fetch(FetchDescriptor<Speaker>(Speaker::Fields::name.in(distinct.values())));
    if (!rows) {
        qCCritical(AppLog::summary(), "Failed to fetch the speakers named %s: %s",
                   qUtf8Printable(AppLog::privateValue(QStringList(distinct.begin(), distinct.end()).join(QStringLiteral(", ")))),
                   qUtf8Printable(rows.error().description()));
        return byName;
    }
    for (const std::shared_ptr<Speaker>& speaker : *rows) {
        // When several speakers share a name, the first row returned is kept.
        if (!byName.contains(speaker->name())) {
            byName.insert(speaker->name(), speaker);
        }
    }
    return byName;
}

// Looks in the main context only. Null stands for no context, a failed fetch or no such row, and
// callers treat all three as a meeting that is gone.
std::shared_ptr<Meeting> SummarizationService::fetchMeeting(const QUuid& id) const {
    const std::shared_ptr<ModelContext> context = environment_.mainContext ? environment_.mainContext() : nullptr;
    if (!context) {
        return nullptr;
    }
    FetchDescriptor<Meeting> descriptor(Meeting::Fields::id == id);
    descriptor.fetchLimit = 1;
    const auto rows = context->fetch(descriptor);
    if (!rows || rows->empty()) {
        return nullptr;
    }
    return rows->front();
}

std::optional<QString> SummarizationService::currentUserSpeakerName() const {
    const std::shared_ptr<ModelContext> context = environment_.mainContext ? environment_.mainContext() : nullptr;
    if (!context) {
        return std::nullopt;
    }
    return currentUserSpeakerName(*context);
}

// Takes the context as an argument so that it can also run on the pool against a context made
// there.
std::optional<QString> SummarizationService::currentUserSpeakerName(ModelContext& context) {
    const auto rows = context.fetch(FetchDescriptor<Speaker>(Speaker::Fields::isCurrentUser == true));
    if (!rows || rows->empty()) {
        return std::nullopt;
    }
    const QString name = rows->front()->name();
    // A name of only spaces and tabs counts as none; any other name is returned untrimmed.
    if (ContextFilesService::trimSpacesAndTabs(name).isEmpty()) {
        return std::nullopt;
    }
    return name;
}

// Copies everything the prompt needs into plain values, so the result can leave the thread that
// owns the store objects. A failed read of the statements is passed on as the error.
std::expected<SummaryInput, StoreError> SummarizationService::summaryInput(const Meeting& meeting,
                                                                          const std::optional<QString>& userName) {
    using TF = Transcript::Fields;
    FetchDescriptor<Transcript> byStart;
    // The prompt lines follow this order, so the conversation reads from its earliest statement to
    // its latest. Speakers are prefetched because the loop below asks for one per statement.
    byStart.sortBy = {TF::startTime.ascending()};
    byStart.relationshipsToPrefetch = {TF::speaker};
    const auto statements = meeting.fetchTranscripts(byStart);
    if (!statements) {
        return std::unexpected(statements.error());
    }
    SummaryInput input;
    input.title = meeting.title();
    input.startTime = meeting.startTime();
    input.endTime = meeting.endTime();
    input.attendeeNames = meeting.attendeeNames();
    input.calendarEventDescription = meeting.calendarEventDescription();
    input.userName = userName;
    for (const std::shared_ptr<Transcript>& statement : *statements) {
        const std::shared_ptr<Speaker> speaker = statement->speaker();
        // A linked speaker's name wins over the statement's own label, which is used only when no
        // speaker is set.
        input.lines.append({speaker ? speaker->name() : statement->speakerLabel(), statement->startTime(), statement->text()});
    }
    return input;
}

QCoro::Task<SummaryInputRead> SummarizationService::readSummaryInput(std::shared_ptr<Meeting> meeting) const {
    const std::shared_ptr<ModelContext> own = meeting->modelContext();
    const std::shared_ptr<ModelContext> main = environment_.mainContext ? environment_.mainContext() : nullptr;
    const std::shared_ptr<ModelContainer> container = environment_.container ? environment_.container() : nullptr;
    // The pool route needs a container and a meeting from the main context with nothing unsaved.
    // Otherwise a new context could miss changes or read from a different state, so the meeting is
    // read right here.
    if (!container || !own || own != main || own->hasChanges()) {
        co_return SummaryInputRead{summaryInput(*meeting, currentUserSpeakerName())};
    }
    const QUuid meetingID = meeting->id();
    meeting.reset();  // store objects stay on this thread; the pool gets the id
    QFuture<SummaryInputRead> read = runOnPool([container, meetingID]() -> SummaryInputRead {
        const auto context = container->makeContext();
        if (!context) {
            return {std::unexpected(context.error())};
        }
        FetchDescriptor<Meeting> byId(Meeting::Fields::id == meetingID);
        byId.fetchLimit = 1;
        const auto rows = (*context)->fetch(byId);
        if (!rows) {
            return {std::unexpected(rows.error())};
        }
        // The row can disappear between the call and the pool's read. The second value marks this,
        // so that it is not mistaken for a meeting without content.
        if (rows->empty()) {
            return {SummaryInput{}, true};
        }
        return {summaryInput(*rows->front(), currentUserSpeakerName(**context))};
    });
    co_return co_await read;
}

// Counts in the store without loading the statements. A meeting outside any context gives 0, not
// an error.
std::expected<qint64, StoreError> SummarizationService::countStatements(const Meeting& meeting) {
    const std::shared_ptr<ModelContext> context = meeting.modelContext();
    if (!context) {
        return 0;
    }
    return context->fetchCount(FetchDescriptor<Transcript>(Transcript::Fields::meeting.id() == meeting.id()));
}

}  // namespace quorix
