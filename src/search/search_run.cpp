/*
 * Runs one search: reads matching statements page by page, then matching summaries in one fetch,
 * and merges both into a single list. The person filter is applied here, after each fetch, so a
 * page of rows may yield few results or none. Model objects are turned into SearchResult values as
 * they are read. A cancellation or a store error gives up everything gathered so far.
 */
#include "search/search_run.h"

#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <algorithm>

namespace quorix {
namespace {

using TF = Transcript::Fields;
using SF = MeetingSummary::Fields;

SearchFailure cancelled() {
    return SearchFailure{true, {}};
}

SearchFailure failed(const StoreError& error) {
    return SearchFailure{false, error};
}

// Either match is enough: a statement labelled "Speaker 1" and linked to "Anna" passes for both
// names. Only the stored side is normalized here, so the caller must pass its name in form C
// already. Case counts, unlike in the text search.
bool passesPersonFilter(const Transcript& statement, const QString& normalizedSpeaker) {
    if (const auto speaker = statement.speaker();
        speaker && speaker->name().normalized(QString::NormalizationForm_C) == normalizedSpeaker) {
        return true;
    }
    return statement.speakerLabel().normalized(QString::NormalizationForm_C) == normalizedSpeaker;
}

// The linked speaker's name wins even if it was the label that passed the filter, so a result can
// show another name than the one searched for.
SearchResult statementResult(const Transcript& statement) {
    SearchResult result;
    result.id = QUuid::createUuid();
    result.type = SearchResult::ResultType::transcript;
    result.text = statement.text();
    const auto speaker = statement.speaker();
    result.speakerName = speaker ? speaker->name() : statement.speakerLabel();
    if (const auto meeting = statement.meeting()) {
        result.meetingTitle = meeting->title();
        result.meetingID = meeting->id();
    }
    result.date = statement.startTime();
    result.transcriptID = statement.id();
    return result;
}

// Leaves speakerName and transcriptID unset, as a summary has neither.
SearchResult summaryResult(const MeetingSummary& summary) {
    SearchResult result;
    result.id = QUuid::createUuid();
    result.type = SearchResult::ResultType::summary;
    result.text = summary.summaryText();
    if (const auto meeting = summary.meeting()) {
        result.meetingTitle = meeting->title();
        result.meetingID = meeting->id();
    }
    result.date = summary.createdAt();
    return result;
}

}  // namespace

std::expected<SearchSnapshot, SearchFailure> runSearch(const ModelContainer& container, const QString& query,
                                                       const std::optional<QString>& speaker,
                                                       const SearchRunOptions& options) {
    // Without a callback the search counts as not cancelled.
    const auto isCancelled = [&options] { return options.isCancelled && options.isCancelled(); };
    auto made = container.makeContext();
    if (!made) return std::unexpected(failed(made.error()));
    const std::shared_ptr<ModelContext> context = *made;
    context->setAutosaveEnabled(false);
    // Held in a local until the function returns, so the statement pages and the summary fetch all
    // run within it.
    auto transaction = ReadTransaction::begin(context);
    if (!transaction) return std::unexpected(failed(transaction.error()));

    const std::optional<QString> normalizedSpeaker =
        speaker ? std::optional(speaker->normalized(QString::NormalizationForm_C)) : std::nullopt;
    std::vector<SearchResult> statements;
    // Pages follow each other by key (start time, then id) rather than by offset: inside the one
    // snapshot both read the same rows, and a key costs nothing however deep the person filter
    // has to read.
    std::optional<std::pair<QDateTime, QUuid>> after;
    // Ends when enough statements have passed or a page comes back short. 300 matching rows
    // without a person filter stop in the first page, at the 101st; with a filter few pass, they
    // are read as 128, 128 and 44.
    for (int page = 0; static_cast<int>(statements.size()) < SearchLimits::statementsRead; ++page) {
        if (isCancelled()) return std::unexpected(cancelled());
        if (options.beforePage) options.beforePage(page);
        Predicate<Transcript> predicate = TF::text.contains(query);
        if (after) {
            // Continues right after the last row read, and must mirror the sort order below: time
            // descending, id ascending. If that row was at 10:00 with id B, the next page starts
            // with 10:00 and ids after B, then goes on to earlier times. Comparing the time alone
            // would repeat or skip rows that share it.
            predicate = predicate && TF::startTime <= after->first &&
                        !(TF::startTime == after->first && TF::id <= after->second);
        }
        FetchDescriptor<Transcript> descriptor(predicate, {TF::startTime.descending(), TF::id.ascending()});
        descriptor.fetchLimit = SearchLimits::statementPageSize;
        descriptor.relationshipsToPrefetch = {TF::speaker, TF::meeting};
        auto rows = context->fetch(descriptor);
        if (!rows) return std::unexpected(failed(rows.error()));
        for (const auto& statement : *rows) {
            if (isCancelled()) return std::unexpected(cancelled());
            if (normalizedSpeaker && !passesPersonFilter(*statement, *normalizedSpeaker)) continue;
            statements.push_back(statementResult(*statement));
            // Leaves only the inner loop; the outer condition then ends the paging.
            if (static_cast<int>(statements.size()) == SearchLimits::statementsRead) break;
        }
        // A short page is the last one. The test has to come before back(), because an empty page,
        // as after exactly 128 matches, has no last row.
        if (static_cast<int>(rows->size()) < SearchLimits::statementPageSize) break;
        after = std::pair(rows->back()->startTime(), rows->back()->id());
    }

    if (isCancelled()) return std::unexpected(cancelled());
    FetchDescriptor<MeetingSummary> summaryDescriptor(SF::summaryText.contains(query),
                                                      {SF::createdAt.descending(), SF::id.ascending()});
    summaryDescriptor.fetchLimit = SearchLimits::summariesFetched;
    summaryDescriptor.relationshipsToPrefetch = {SF::meeting};
    auto summaries = context->fetch(summaryDescriptor);
    if (!summaries) return std::unexpected(failed(summaries.error()));
    std::vector<SearchResult> merged;
    for (const auto& summary : *summaries) {
        // The 51st summary is fetched only to show that there are more, and is not kept.
        if (static_cast<int>(merged.size()) == SearchLimits::summariesKept) break;
        merged.push_back(summaryResult(*summary));
    }
    if (isCancelled()) return std::unexpected(cancelled());

    // Counts what was read, not what is kept: 100 statements are the full answer, while a 101st
    // sets the flag and is dropped. The summary count comes from the fetch, as merged stops at 50.
    const bool hitLimit = static_cast<int>(statements.size()) > SearchLimits::statementsKept ||
                          static_cast<int>(summaries->size()) > SearchLimits::summariesKept;
    const auto keptStatements = std::min<size_t>(statements.size(), SearchLimits::statementsKept);
    // Statements arrive newest first, so the front ones are those to keep. They are moved out and
    // must not be read from the old vector afterwards.
    merged.insert(merged.end(), std::make_move_iterator(statements.begin()),
                  std::make_move_iterator(statements.begin() + static_cast<std::ptrdiff_t>(keptStatements)));
    // Stable: a summary stays before a statement of the same date, and each kind keeps its order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const SearchResult& a, const SearchResult& b) { return a.date > b.date; });
    return SearchSnapshot{std::move(merged), hitLimit};
}

}  // namespace quorix
