/*
 * Produces a digest for a time range: it picks the meetings worth including, sends them to the
 * configured provider and stores the answer in place of an earlier digest of the same range. Range
 * reads and the key lookup run on the thread pool, while the meetings that go into the prompt and
 * the new digest live in the caller's context. Because the request takes time, generate() records
 * which meetings and summaries it used and compares them with the store again before saving.
 * isGenerating_ admits one run at a time, and every exit after it is set has to clear it, through
 * fail() or at the end of generate().
 */
#include "intelligence/digest_service.h"

#include "core/app_log.h"
#include "core/pool_task.h"
#include "intelligence/digest_rules.h"
#include "intelligence/llm_provider.h"
#include "intelligence/provider_endpoints.h"
#include "intelligence/provider_requests.h"
#include "intelligence/provider_resolution.h"
#include "intelligence/summarization_service.h"
#include "model/action_item.h"
#include "model/digest.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <QHash>
#include <QSet>

#include <QCoroFuture>

#include <algorithm>

namespace quorix {

namespace {

// Returned by reference so that install() can replace the instance and shared() can create it on
// first use.
std::unique_ptr<DigestService>& sharedInstance() {
    static std::unique_ptr<DigestService> instance;
    return instance;
}

}  // namespace

// The constructor body reads environment_ and not the parameter, which has been moved from by
// then.
DigestService::DigestService(IntelligenceEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    client_.setAdditionalCaCertificates(environment_.additionalCaCertificates);
}

DigestService& DigestService::shared() {
    std::unique_ptr<DigestService>& instance = sharedInstance();
    if (!instance) {
        instance = std::make_unique<DigestService>(IntelligenceEnvironment{});
    }
    return *instance;
}

// Replacing the instance destroys the previous one, so this has to run before anything keeps a
// reference obtained from shared().
void DigestService::install(IntelligenceEnvironment environment) {
    sharedInstance() = std::make_unique<DigestService>(std::move(environment));
}

void DigestService::setErrorMessage(const std::optional<QString>& message) {
    if (errorMessage_ == message) {
        return;
    }
    errorMessage_ = message;
    emit errorMessageChanged();
}

// The common exit for a run that has set isGenerating_. The message is set before
// isGeneratingChanged is emitted, so a listener that reacts to the end of the run already finds
// it. The null result lets generate() return the call directly.
std::shared_ptr<Digest> DigestService::fail(const QString& message) {
    setErrorMessage(message);
    isGenerating_ = false;
    emit isGeneratingChanged(false);
    return nullptr;
}

QString DigestService::selectedModel(const QString& providerId) const {
    return IntelligenceEnvironment::selectedModel(providerId);
}

// Tests go from cheap to costly: the summary first, then the title, and the transcript is fetched
// only for a recovered session. A failed read is returned as an error and not as "not eligible",
// so that a store problem doesn't quietly drop a meeting from the digest.
std::expected<bool, StoreError> DigestService::isEligibleForDigest(const Meeting& meeting,
                                                                   const TranscriptContentChecks* checks) {
    const auto summary = meeting.fetchSummary();
    if (!summary) {
        return std::unexpected(summary.error());
    }
    if (!*summary || !summaryTextHasContent((*summary)->summaryText())) {
        return false;
    }
    if (!isRecoveredSessionTitle(meeting.title())) {
        return true;
    }
    const auto fetched = meeting.fetchTranscripts();
    if (!fetched) {
        return std::unexpected(fetched.error());
    }
    const auto& statements = *fetched;
    if (statements.empty()) {
        return false;
    }
    // Without content checks, a recovered session qualifies by having at least one statement.
    if (checks == nullptr) {
        return true;
    }
    QStringList texts;
    for (const auto& statement : statements) {
        texts.append(statement->text());
    }
    // This check sees the statements together, as a whole transcript; the ones below judge them
    // one at a time.
    if (checks->isLikelyHallucinatedTranscript(texts)) {
        return false;
    }
    // One statement that is neither degenerate repetition nor filler is enough. The duration is in
    // seconds: 1500 ms between start and end gives 1.5.
    return std::any_of(statements.begin(), statements.end(), [checks](const std::shared_ptr<Transcript>& statement) {
        const double duration = statement->startTime().msecsTo(statement->endTime()) / 1000.0;
        return !checks->isDegenerateRepetition(statement->text()) && !checks->isFillerSegment(statement->text(), duration);
    });
}

// Keeps the order of the input. The first failed check ends the whole call, because a partial list
// would look like a range with fewer meetings.
std::expected<std::vector<std::shared_ptr<Meeting>>, StoreError> DigestService::eligibleMeetings(
    const std::vector<std::shared_ptr<Meeting>>& meetings, const TranscriptContentChecks* checks) {
    std::vector<std::shared_ptr<Meeting>> eligible;
    for (const auto& meeting : meetings) {
        const auto isEligible = isEligibleForDigest(*meeting, checks);
        if (!isEligible) {
            return std::unexpected(isEligible.error());
        }
        if (*isEligible) {
            eligible.push_back(meeting);
        }
    }
    return eligible;
}

// The range is half-open: a meeting that starts exactly at `end` belongs to the next range, so
// adjoining days or weeks never share one.
std::expected<DigestRangeSnapshot, QString> DigestService::snapshotRange(ModelContext& context, const QDateTime& start,
                                                                         const QDateTime& end,
                                                                         const TranscriptContentChecks* checks) {
    FetchDescriptor<Meeting> descriptor(Meeting::Fields::startTime >= start && Meeting::Fields::startTime < end,
                                        {Meeting::Fields::startTime.ascending()});
    const auto meetings = context.fetch(descriptor);
    if (!meetings) {
        return std::unexpected(meetings.error().description());
    }
    const auto eligible = eligibleMeetings(*meetings, checks);
    if (!eligible) {
        return std::unexpected(eligible.error().description());
    }
    DigestRangeSnapshot snapshot;
    // Taken from the meetings before filtering, so a caller can tell an empty range from one whose
    // meetings are all ineligible, where eligibleIDs is empty too.
    snapshot.hasMeetings = !meetings->empty();
    for (const auto& meeting : *eligible) {
        snapshot.eligibleIDs.append(meeting->id());
    }
    return snapshot;
}

// The times are taken by value because a coroutine can outlive its caller's arguments. The flag in
// the outcome separates a cancelled read from a failed one, as both carry an error text.
QCoro::Task<RangeSnapshotOutcome> DigestService::rangeSnapshot(QDateTime start, QDateTime end,
                                                               CancellationFlag cancel) const {
    // A null flag means the read can't be cancelled.
    const auto isCancelled = [cancel] { return cancel && cancel->load(); };
    if (isCancelled()) {
        co_return RangeSnapshotOutcome{std::unexpected(QStringLiteral("Cancelled")), true};
    }
    const std::shared_ptr<ModelContainer> container = environment_.container ? environment_.container() : nullptr;
    if (!container) {
        co_return RangeSnapshotOutcome{std::unexpected(QStringLiteral("The store is not open.")), false};
    }
    // Copied to a local so that the pool task captures the pointer and not `this`.
    const TranscriptContentChecks* checks = checks_;
    QFuture<RangeSnapshotOutcome> snapshot =
        runOnPool([container, start, end, checks, isCancelled]() -> RangeSnapshotOutcome {
            // The context is created inside the task, so it is used only on the pool thread; the
            // ids in the snapshot are plain values that can leave it.
            auto context = container->makeContext();
            if (!context) {
                return {std::unexpected(context.error().description()), false};
            }
            auto result = snapshotRange(**context, start, end, checks);
            // Cancelling doesn't interrupt a fetch under way: the flag is looked at again once the
            // work is done, and a finished result is then dropped.
            if (isCancelled()) {
                return {std::unexpected(QStringLiteral("Cancelled")), true};
            }
            return {std::move(result), false};
        });
    co_return co_await snapshot;
}

// Both ends must match exactly; an overlapping range is not a hit. Should several rows match, the
// newest wins. A failed fetch is logged and gives null, the same answer as no digest.
std::shared_ptr<Digest> DigestService::cachedDigest(const QDateTime& start, const QDateTime& end, ModelContext& context) {
    FetchDescriptor<Digest> descriptor(Digest::Fields::rangeStart == start && Digest::Fields::rangeEnd == end,
                                       {Digest::Fields::generatedAt.descending()});
    descriptor.fetchLimit = 1;
    const auto rows = context.fetch(descriptor);
    if (!rows) {
        qCWarning(AppLog::summary(), "Failed to fetch cached digest: %s", qUtf8Printable(rows.error().description()));
        return nullptr;
    }
    return rows->empty() ? nullptr : rows->front();
}

// Reduces the stored objects to plain values for isDigestStale. `meetings` should be the eligible
// ones of the range, since an extra meeting makes the sets differ and the digest stale.
bool DigestService::isStale(const Digest& digest, const std::vector<std::shared_ptr<Meeting>>& meetings) {
    QList<StalenessMeeting> current;
    for (const auto& meeting : meetings) {
        const std::shared_ptr<MeetingSummary> summary = meeting->summary();
        current.append({meeting->id(), summary ? std::optional<QDateTime>(summary->createdAt()) : std::nullopt});
    }
    return isDigestStale(digest.inputMeetingIDs(), digest.generatedAt(), current);
}

// Copies what the prompt needs into plain values. Without a summary, the summary text, decisions
// and action items stay empty; an item without a speaker gets no assignee.
MeetingSnapshot DigestService::makeMeetingSnapshot(const Meeting& meeting) {
    MeetingSnapshot snapshot;
    snapshot.id = meeting.id();
    snapshot.title = meeting.title();
    snapshot.startTime = meeting.startTime();
    snapshot.attendees = meeting.attendeeNames();
    if (const std::shared_ptr<MeetingSummary> summary = meeting.summary()) {
        snapshot.summary = summary->summaryText();
        snapshot.decisions = summary->keyDecisions();
        for (const auto& item : summary->actionItems()) {
            const std::shared_ptr<Speaker> assignee = item->assignedTo();
            snapshot.actionItems.append(
                {item->text(), assignee ? std::optional<QString>(assignee->name()) : std::nullopt, item->isCompleted()});
        }
    }
    return snapshot;
}

std::shared_ptr<Digest> DigestService::persistDigest(const DigestResult& result, const QDateTime& start,
                                                     const QDateTime& end, DigestKind kind,
                                                     const QList<QUuid>& meetingIDs, const QString& provider,
                                                     const QString& model, ModelContext& context) {
    // The removal of the old digest and the insertion of the new one are covered by the single
    // save below.
    if (const std::shared_ptr<Digest> previous = cachedDigest(start, end, context)) {
        context.remove(previous);
    }
    const std::shared_ptr<Digest> digest =
        Digest::create(start, end, kind, result.summary, result.themes, result.decisions, result.openActionItems,
                       result.peopleSummary, meetingIDs.size(), provider, model, meetingIDs);
    context.insert(digest);
    // On failure this sets the error message itself and returns null, so the caller only has to
    // end the run.
    if (const auto saved = context.save(); !saved) {
        const QString description = saved.error().description();
        setErrorMessage(QStringLiteral("Digest generated but failed to save: ") + description);
        qCCritical(AppLog::summary(), "Failed to save digest: %s", qUtf8Printable(description));
        return nullptr;
    }
    qCInfo(AppLog::summary(), "Generated %s digest covering %lld meeting(s)", qUtf8Printable(rawValue(kind)),
           static_cast<long long>(meetingIDs.size()));
    return digest;
}

// Steps run in a fixed order: find the eligible ids, load those meetings, resolve provider and
// key, send the request, check that the inputs still hold, save. Each failure before the save
// leaves the stored digest as it was. The context is held as a shared_ptr so that it stays alive
// across the suspensions.
QCoro::Task<std::shared_ptr<Digest>> DigestService::generate(DigestKind kind, QDateTime start, QDateTime end,
                                                             std::shared_ptr<ModelContext> context) {
    // A second call during a run returns null at once and leaves the error message and the running
    // state alone.
    if (isGenerating_) {
        co_return std::shared_ptr<Digest>();
    }
    setErrorMessage(std::nullopt);
    isGenerating_ = true;
    emit isGeneratingChanged(true);

    const RangeSnapshotOutcome firstOutcome = co_await rangeSnapshot(start, end);
    const auto& first = firstOutcome.value;
    if (!first) {
        qCCritical(AppLog::summary(), "Digest fetch failed: %s", qUtf8Printable(first.error()));
        co_return fail(QStringLiteral("Couldn't load meetings: ") + first.error());
    }
    // The snapshot brought only ids, so the meetings are loaded again in the caller's context.
    // Sorting by start time puts them in the prompt in chronological order.
    FetchDescriptor<Meeting> byIds(Meeting::Fields::id.in(first->eligibleIDs), {Meeting::Fields::startTime.ascending()});
    const auto fetched = context->fetch(byIds);
    if (!fetched) {
        const QString description = fetched.error().description();
        qCCritical(AppLog::summary(), "Digest fetch failed: %s", qUtf8Printable(description));
        co_return fail(QStringLiteral("Couldn't load meetings: ") + description);
    }
    if (fetched->empty()) {
        co_return fail(QStringLiteral("No summarized meetings to digest in this range."));
    }

    // The reader is copied into the task, and the settings are opened there as well, so neither
    // lookup runs on the calling thread.
    const KeychainRead keychain = environment_.keychainReader();
    QFuture<ProviderAndKey> lookup = runOnPool([keychain]() {
        return resolveProviderAndKey(keychain, *IntelligenceEnvironment::openSettings());
    });
    const ProviderAndKey resolved = co_await lookup;
    const std::optional<LlmProvider> provider = llmProviderFromId(resolved.providerId);
    if (!provider) {
        co_return fail(SummarizationError::unsupportedProvider(resolved.providerId).localizedDescription());
    }
    // A missing key and an empty one are treated alike and stop the run before a request is made.
    if (!resolved.apiKey || resolved.apiKey->isEmpty()) {
        co_return fail(QStringLiteral("No API key configured for ") + resolved.providerId +
                       QStringLiteral(". Add your key in Settings → AI & Transcription."));
    }

    // Taken before the request: the snapshots feed the prompt, while inputIDs and summaryOf
    // remember what the digest is based on for the comparison after the reply.
    QList<MeetingSnapshot> snapshots;
    QList<QUuid> inputIDs;
    QHash<QUuid, QUuid> summaryOf;
    for (const auto& meeting : *fetched) {
        snapshots.append(makeMeetingSnapshot(*meeting));
        inputIDs.append(meeting->id());
        if (const auto summary = meeting->summary()) {
            summaryOf.insert(meeting->id(), summary->id());
        }
    }
    const QString model = selectedModel(resolved.providerId);
    const QString kindRaw = rawValue(kind);
    const ProviderPrompt prompt{
        model, *resolved.apiKey, digestSystemPrompt(environment_.contextFolder()),
        buildDigestPrompt(kindRaw, start, end, SummarizationService::currentUserSpeakerName(*context), snapshots,
                          environment_.dates)};
    const ProviderEndpoints endpoints = ProviderEndpoints::fromSettings();
    const ProviderOutcome<DigestResult> outcome = co_await sendDigestRequest(client_, *provider, endpoints, prompt);
    // The failure goes three ways: to the log, to the environment's report with provider, model
    // and kind, and to the error message shown by fail().
    if (!outcome.value) {
        const SummarizationError& error = outcome.value.error();
        qCCritical(AppLog::summary(), "Digest error: provider=%s model=%s %s (%s)", qUtf8Printable(resolved.providerId),
                   qUtf8Printable(model), qUtf8Printable(error.publicDescription()),
                   qUtf8Printable(AppLog::privateValue(error.localizedDescription())));
        environment_.report(error, QStringLiteral("digest.llm"),
                            {{QStringLiteral("provider"), resolved.providerId},
                             {QStringLiteral("model"), model},
                             {QStringLiteral("kind"), kindRaw}});
        co_return fail(QStringLiteral("Digest failed: ") + error.localizedDescription());
    }

    // The range may have changed while the provider was writing.
    const RangeSnapshotOutcome secondOutcome = co_await rangeSnapshot(start, end);
    const auto& second = secondOutcome.value;
    if (!second) {
        co_return fail(QStringLiteral("Couldn't verify meetings before saving the digest: ") + second.error());
    }
    // Loaded by id from the caller's context, because the pool snapshot has no summary ids to
    // compare.
    const auto inputs = context->fetch(FetchDescriptor<Meeting>(Meeting::Fields::id.in(inputIDs)));
    if (!inputs) {
        co_return fail(QStringLiteral("Couldn't verify meetings before saving the digest: ") +
                       inputs.error().description());
    }
    // The eligible set must be the one the prompt was built from, so a meeting added, removed or
    // turned ineligible counts as a change. The size test catches an input that can no longer be
    // fetched: three ids but two rows means one is gone.
    bool unchanged = QSet<QUuid>(second->eligibleIDs.begin(), second->eligibleIDs.end()) ==
                         QSet<QUuid>(inputIDs.begin(), inputIDs.end()) &&
                     static_cast<qsizetype>(inputs->size()) == inputIDs.size();
    // The same meetings may carry other summaries by now. If a meeting went into the prompt with
    // summary A and now has B or none, the digest would describe text that was replaced, so it is
    // discarded.
    for (const auto& meeting : *inputs) {
        const auto summary = meeting->summary();
        if (!summary || summaryOf.value(meeting->id()) != summary->id()) {
            unchanged = false;
        }
    }
    if (!unchanged) {
        co_return fail(QStringLiteral("Meetings changed while the digest was generated. Please try again."));
    }

    // A null result here means the save failed and the message is already set; going through
    // fail() would overwrite it, so both outcomes share the normal ending below.
    const std::shared_ptr<Digest> digest =
        persistDigest(*outcome.value, start, end, kind, inputIDs, resolved.providerId, model, *context);
    isGenerating_ = false;
    emit isGeneratingChanged(false);
    co_return digest;
}

}  // namespace quorix
