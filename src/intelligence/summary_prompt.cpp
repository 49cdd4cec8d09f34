/*
 * Builds what is sent for a meeting summary (instructions, user prompt and tool definition) and
 * turns an answer back into a SummaryResult. An answer given as tool arguments goes through
 * parseSummaryArguments, one given as plain text through summaryFromReplyText. The member names
 * are literals written both in summaryToolSchema and in parseSummaryArguments: a name changed in
 * only one of them makes that member read as its default, without an error. The functions share no
 * mutable state; each parse collects its cuts in an AnswerCuts of its own.
 */
#include "intelligence/summary_prompt.h"

#include "core/app_log.h"
#include "intelligence/context_files_service.h"
#include "intelligence/provider_tool.h"
#include "intelligence/tool_arguments.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace quorix {

namespace {

// A full date alone ("2025-03-14"), read as midnight UTC.
std::optional<QDateTime> fullDate(const QString& text) {
    // Static, so the pattern is built once and reused. The anchors refuse a value with a time
    // part: "2025-03-14T10:00" does not match and gives no date.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern checks only the digits' layout; "2025-02-30" matches it, and this check is what
    // refuses it.
    if (!date.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, QTime(0, 0), Qt::UTC);
}

Json stringProperty(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

// Gives {"type": "array", "items": {"type": "string"}, "description": ...}, the shape
// stringArrayMember accepts when the answer is read.
Json stringArrayProperty(const char* description) {
    return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"description", description}};
}

}  // namespace

// The tool name in this text must stay the one summaryTool() declares, since the model is told
// here to call it by that name.
QString summaryBasePrompt() {
    return QStringLiteral(
        "You are a meeting summarizer. Given a meeting transcript with speaker labels, calendar context, and "
        "attendee list, produce a structured summary.\n"
        "\n"
        "You must call the `finalize_summary` tool with your analysis. Do not return plain text.\n"
        "\n"
        "Rules:\n"
        "- Identify key decisions made during the meeting\n"
        "- Extract action items with the name of the person who committed to them\n"
        "- Note topics that need follow-up in future meetings\n"
        "- Use speaker names when available; fall back to speaker labels if names are unknown\n"
        "- Be concise. Each bullet should be one clear sentence.\n"
        "- If no action items were discussed, return an empty array — don't fabricate them");
}

QString summarySystemPrompt(const QString& contextDirectory) {
    return ContextFilesService::systemPrompt(contextDirectory, summaryBasePrompt());
}

// Appends the facts first and the transcript last. An optional fact that is absent leaves out its
// whole line or section, so the model never sees an empty label.
QString buildSummaryPrompt(const SummaryInput& input, const PromptDateFormat& dates) {
    QString prompt;
    prompt += QStringLiteral("# Meeting: ") + input.title + QLatin1Char('\n');
    prompt += QStringLiteral("Date: ") + dates.dateTime(input.startTime) + QLatin1Char('\n');
    if (!input.attendeeNames.isEmpty()) {
        prompt += QStringLiteral("Expected attendees: ") + input.attendeeNames.join(QStringLiteral(", ")) +
                  QLatin1Char('\n');
    }
    if (input.endTime) {
        // Integer division drops the started minute: 10:00:00 to 10:45:50 is 2750 seconds and
        // gives 45, and a meeting under a minute gives 0.
        const qint64 minutes = input.startTime.secsTo(*input.endTime) / 60;
        prompt += QStringLiteral("Duration: %1 minutes\n").arg(minutes);
    }
    if (input.userName && !input.userName->isEmpty()) {
        prompt += QStringLiteral("Note: the user of this app is ") + *input.userName +
                  QStringLiteral(". Write decisions and action items they own in the second person (\"you\") — "
                                 "never prefix their items with their name.\n");
    }
    if (input.calendarEventDescription) {
        // Trimmed before the test so that a description of nothing but white space adds no heading
        // either.
        const QString description = input.calendarEventDescription->trimmed();
        if (!description.isEmpty()) {
            prompt += QStringLiteral(
                "\n# Calendar event description / agenda\n"
                "Use this as anchor context for what the meeting was supposed to be about — it may differ from "
                "what was actually discussed. Don't repeat it verbatim in the summary; use it to disambiguate "
                "proper nouns and prioritize what's worth summarizing.\n\n");
            prompt += description + QLatin1Char('\n');
        }
    }
    prompt += QStringLiteral("\n# Transcript\n\n");
    // Lines are written in the order of the list; nothing is sorted here, so the ascending order
    // has to come from whoever filled the input.
    for (const SummaryTranscriptLine& line : input.lines) {
        prompt += QLatin1Char('[') + dates.time(line.startTime) + QStringLiteral("] ") + line.speaker +
                  QStringLiteral(": ") + line.text + QLatin1Char('\n');
    }
    return prompt;
}

Json summaryToolSchema() {
    Json actionItem = Json::object();
    actionItem["type"] = "object";
    // "dueDate" is left out of the required members, as many tasks have none; the parser then
    // leaves the date unset.
    actionItem["required"] = Json::array({"task", "assignee"});
    actionItem["properties"] = Json{
        {"task", stringProperty("What needs to be done.")},
        {"assignee", stringProperty("Name of the person who committed to this.")},
        {"dueDate", stringProperty("Due date if mentioned, ISO 8601 format. Null if not mentioned.")},
    };

    Json schema = Json::object();
    schema["type"] = "object";
    schema["required"] = Json::array({"summary", "keyDecisions", "actionItems", "followUpTopics"});
    schema["properties"] = Json{
        {"summary", stringProperty("A concise 2-4 sentence summary of the meeting.")},
        {"keyDecisions", stringArrayProperty("Key decisions made during the meeting. Each as one clear sentence.")},
        {"actionItems",
         Json{{"type", "array"},
              {"description", "Action items with the person who committed to them."},
              {"items", actionItem}}},
        {"followUpTopics", stringArrayProperty("Topics that need follow-up in future meetings.")},
    };
    return schema;
}

ProviderTool summaryTool() {
    return ProviderTool{QStringLiteral("finalize_summary"),
                    QStringLiteral("Produce a structured meeting summary with decisions, action items, and "
                                   "follow-up topics."),
                    summaryToolSchema()};
}

// Reads each member on its own, so one of the wrong type costs only itself and the rest of the
// answer is still used.
SummaryResult parseSummaryArguments(const Json& arguments) {
    SummaryResult result;
    // Arguments that are no object at all give a wholly empty result, not an error.
    if (!arguments.is_object()) {
        return result;
    }
    // One collector for all members, so that a single log line at the end names everything that
    // was cut.
    AnswerCuts cuts;
    result.summary = stringMember(arguments, "summary", kMaxAnswerTextLength, cuts).value_or(QString());
    result.keyDecisions = stringArrayMember(arguments, "keyDecisions", cuts);
    result.followUpTopics = stringArrayMember(arguments, "followUpTopics", cuts);
    const auto items = arguments.find("actionItems");
    // One entry that is not an object, anywhere in the array, drops the whole list; an empty array
    // passes and gives an empty list.
    if (items != arguments.end() && items->is_array() &&
        std::all_of(items->begin(), items->end(), [](const Json& item) { return item.is_object(); })) {
        const auto given = static_cast<qsizetype>(items->size());
        // The bound is taken before reserving and looping, so an oversized array costs no more
        // than the entries kept: 501 given keeps 500.
        const qsizetype kept = std::min(given, kMaxAnswerListEntries);
        result.actionItems.reserve(kept);
        for (qsizetype i = 0; i < kept; ++i) {
            const Json& item = (*items)[static_cast<std::size_t>(i)];
            ActionItemResult action;
            // An item without a task is kept with an empty one. The shortening is counted under
            // "actionItems", the same record that notes dropped entries.
            action.task = cuts.boundEntry("actionItems", stringMember(item, "task").value_or(QString()));
            // "Unknown" stands in for an absent or null assignee; an empty string is a string and
            // stays empty.
            action.assignee = stringMember(item, "assignee").value_or(QStringLiteral("Unknown"));
            // A JSON null is not a string, so it leaves the date unset just as an absent member
            // does; so does text that fullDate refuses.
            if (std::optional<QString> due = stringMember(item, "dueDate")) {
                action.dueDate = fullDate(*due);
            }
            result.actionItems.append(action);
        }
        if (given > kept) cuts.noteDroppedEntries("actionItems", given);
    }
    cuts.log(AppLog::summary(), "summary");
    return result;
}

std::expected<SummaryResult, SummarizationError> summaryFromReplyText(const QString& text) {
    // Trimming serves this test only; the text stored below keeps its outer white space.
    if (text.trimmed().isEmpty()) {
        return std::unexpected(SummarizationError::parseError(QStringLiteral("Provider returned an empty summary")));
    }
    AnswerCuts cuts;
    SummaryResult result;
    result.summary = cuts.boundText("summary", text, kMaxAnswerTextLength);
    cuts.log(AppLog::summary(), "summary");
    return result;
}

}  // namespace quorix
