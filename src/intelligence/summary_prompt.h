#pragma once

#include "intelligence/prompt_date_format.h"
#include "intelligence/provider_request.h"
#include "intelligence/summarization_error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace quorix {

struct ActionItemResult {
    QString task;
    QString assignee;
    std::optional<QDateTime> dueDate;  // midnight UTC of the given day

    bool operator==(const ActionItemResult&) const = default;
};

// What the model answered for one meeting.
struct SummaryResult {
    QString summary;
    QStringList keyDecisions;
    QList<ActionItemResult> actionItems;
    QStringList followUpTopics;

    bool operator==(const SummaryResult&) const = default;
};

// One statement as the prompt shows it.
struct SummaryTranscriptLine {
    QString speaker;  // the speaker's name, or the statement's label when it has no speaker
    QDateTime startTime;
    QString text;
};

// Everything the prompt needs of one meeting, read on the main thread before the request.
struct SummaryInput {
    QString title;
    QDateTime startTime;
    std::optional<QDateTime> endTime;
    QStringList attendeeNames;
    std::optional<QString> calendarEventDescription;
    std::optional<QString> userName;
    QList<SummaryTranscriptLine> lines;  // by ascending start time
};

// The fixed instructions of a summary (eleven lines, no final line feed).
QString summaryBasePrompt();

// The system prompt: the prompt context of the two context files in `contextDirectory`, the
// separator and the fixed instructions; the instructions alone when both files are blank.
QString summarySystemPrompt(const QString& contextDirectory);

// The user prompt rendering the meeting's facts and every statement.
QString buildSummaryPrompt(const SummaryInput& input, const PromptDateFormat& dates);

// The argument schema of "finalize_summary"; built anew on each call.
Json summaryToolSchema();

// The "finalize_summary" tool with its description and schema.
ProviderTool summaryTool();

// Maps tool arguments onto a result; a missing member or one of another kind takes its default.
// Each list keeps its first kMaxAnswerListEntries entries, each entry (an action item's task)
// kMaxAnswerEntryLength characters at most, the summary kMaxAnswerTextLength (tool_arguments.h);
// what was cut is logged once.
SummaryResult parseSummaryArguments(const Json& arguments);

// A plain answer without a tool call: the whole text (untrimmed, up to kMaxAnswerTextLength
// characters) with empty lists, or parseError "Provider returned an empty summary" when it is blank.
std::expected<SummaryResult, SummarizationError> summaryFromReplyText(const QString& text);

}  // namespace quorix
