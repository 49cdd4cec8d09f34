/*
 * Turns a list of meeting snapshots into the text sent to a language model for a digest, and the
 * model's reply back into a DigestResult. The system prompt and the user message are built
 * separately: the first carries the fixed instructions, the second the data of the range. The
 * instructions, the tool definition and the reply parsers are tied together by the tool name
 * "finalize_digest" and by five argument names, so a change to one of these has to be made in each
 * place. Replies differ by provider only in how the tool arguments are dug out; they all end in
 * parseDigestArguments.
 */
#include "intelligence/digest_prompt.h"

#include "core/app_log.h"
#include "intelligence/context_files_service.h"
#include "intelligence/provider_reply.h"
#include "intelligence/provider_tool.h"
#include "intelligence/tool_arguments.h"

#include <QDir>

namespace quorix {

namespace {

// One JSON Schema member. An "array" also gets an "items" entry that makes its elements strings,
// since stringArrayMember later reads them as such. The type goes through std::string because
// comparing two char pointers with == would compare addresses.
Json property(const char* type, const char* description) {
    Json value = Json::object();
    value["type"] = type;
    if (std::string(type) == "array") {
        value["items"] = Json{{"type", "string"}};
    }
    value["description"] = description;
    return value;
}

}  // namespace

QString digestBasePrompt() {
    return QStringLiteral(
        "You are a chief-of-staff assistant. Given a list of meeting summaries from a single day or week, produce "
        "a structured digest.\n"
        "\n"
        "You must call the `finalize_digest` tool with your analysis. Do not return plain text.\n"
        "\n"
        "Rules:\n"
        "- Synthesize themes that recur across meetings, not summaries of each meeting.\n"
        "- List the most consequential decisions made during the period.\n"
        "- Surface open commitments — action items that were assigned but not yet completed.\n"
        "- Summarize the people present (who, how often) in one short paragraph.\n"
        "- Be concise. Each bullet should be one clear sentence.\n"
        "- If a category has no items, return an empty array.");
}

QString digestSystemPrompt(const QString& contextDirectory) {
    return ContextFilesService::systemPrompt(contextDirectory, digestBasePrompt());
}

// Writes a header (kind, range, meeting count, reader), then one block per meeting in the order
// given, so the caller decides the sorting. Optional parts are left out together with their label
// when they have no content. Titles, summaries and items are joined with + and not passed through
// arg(), so a "%1" inside them stays as typed.
QString buildDigestPrompt(const QString& kindRaw, const QDateTime& start, const QDateTime& end,
                          const std::optional<QString>& userName, const QList<MeetingSnapshot>& meetings,
                          const PromptDateFormat& dates) {
    QString prompt;
    // Only the first letter changes: "week" becomes "W" + "eek", and the heading reads "# Week
    // digest".
    const QString kindTitle = kindRaw.left(1).toUpper() + kindRaw.mid(1);
    prompt += QStringLiteral("# ") + kindTitle + QStringLiteral(" digest\n");
    prompt += QStringLiteral("Range: ") + dates.date(start) + QStringLiteral(" — ") + dates.date(end) + QLatin1Char('\n');
    prompt += QStringLiteral("Meetings: %1\n").arg(meetings.size());
    if (userName && !userName->isEmpty()) {
        prompt += QStringLiteral("The user reading this digest is ") + *userName +
                  QStringLiteral(" — refer to them as \"you\", and never wrap their name in brackets.\n");
    }
    prompt += QLatin1Char('\n');
    for (const MeetingSnapshot& meeting : meetings) {
        prompt += QStringLiteral("---\n");
        prompt += QStringLiteral("## ") + meeting.title + QLatin1Char('\n');
        prompt += QStringLiteral("When: ") + dates.dateTime(meeting.startTime) + QLatin1Char('\n');
        if (!meeting.attendees.isEmpty()) {
            prompt += QStringLiteral("Attendees: ") + meeting.attendees.join(QStringLiteral(", ")) + QLatin1Char('\n');
        }
        if (!meeting.summary.isEmpty()) {
            prompt += QStringLiteral("\nSummary: ") + meeting.summary + QLatin1Char('\n');
        }
        if (!meeting.decisions.isEmpty()) {
            prompt += QStringLiteral("\nDecisions:\n");
            for (const QString& decision : meeting.decisions) {
                prompt += QStringLiteral("- ") + decision + QLatin1Char('\n');
            }
        }
        // Looked up before the heading is written, so that a meeting whose items are all
        // completed, or that has none, doesn't get an "Open action items:" label with nothing
        // under it.
        const bool anyOpen = std::any_of(meeting.actionItems.begin(), meeting.actionItems.end(),
                                         [](const ActionItemSnapshot& item) { return !item.isCompleted; });
        if (anyOpen) {
            prompt += QStringLiteral("\nOpen action items:\n");
            for (const ActionItemSnapshot& item : meeting.actionItems) {
                if (item.isCompleted) {
                    continue;
                }
                // "Send the notes" assigned to Ana gives "- Ana: Send the notes"; with no assignee
                // it gives "- Send the notes".
                if (item.assignee) {
                    prompt += QStringLiteral("- ") + *item.assignee + QStringLiteral(": ") + item.text + QLatin1Char('\n');
                } else {
                    prompt += QStringLiteral("- ") + item.text + QLatin1Char('\n');
                }
            }
        }
        prompt += QLatin1Char('\n');
    }
    return prompt;
}

// The keys of "properties" and the "required" list must match the names parseDigestArguments
// reads. A renamed key would not fail there, it would just come back empty.
Json digestToolSchema() {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["required"] = Json::array({"summary", "themes", "decisions", "openActionItems", "peopleSummary"});
    Json properties = Json::object();
    properties["summary"] = property("string", "A 2-4 sentence narrative summarizing the period.");
    properties["themes"] = property("array", "Recurring topics across meetings.");
    properties["decisions"] = property("array", "Key decisions made during the period.");
    properties["openActionItems"] = property(
        "array",
        "Outstanding commitments, one per string. Prefix each with the owner's name and ' — ' (e.g. 'Tovan — send "
        "the data-room invite'). For items the user owns, write in the second person with NO name (e.g. 'Send your "
        "Zoom link and 1-on-1 template to Tovan'). Never wrap names in square brackets.");
    properties["peopleSummary"] = property("string", "One short paragraph summarizing who appeared and how often.");
    schema["properties"] = properties;
    return schema;
}

ProviderTool digestTool() {
    return ProviderTool{QStringLiteral("finalize_digest"),
                    QStringLiteral("Produce a structured digest with themes, decisions, open action items, and a "
                                   "people summary."),
                    digestToolSchema()};
}

// Never fails: arguments that are not a JSON object give a DigestResult with all members empty, so
// callers have to report a missing tool call before they get here.
DigestResult parseDigestArguments(const Json& arguments) {
    DigestResult result;
    if (!arguments.is_object()) {
        return result;
    }
    // Shared by the five reads below, which is why the log call has to stay after the last of
    // them.
    AnswerCuts cuts;
    result.summary = stringMember(arguments, "summary", kMaxAnswerTextLength, cuts).value_or(QString());
    result.themes = stringArrayMember(arguments, "themes", cuts);
    result.decisions = stringArrayMember(arguments, "decisions", cuts);
    result.openActionItems = stringArrayMember(arguments, "openActionItems", cuts);
    result.peopleSummary = stringMember(arguments, "peopleSummary", kMaxAnswerTextLength, cuts).value_or(QString());
    cuts.log(AppLog::summary(), "digest");
    return result;
}

// Two failures are kept apart: an error from readClaudeReply is passed on unchanged, while a
// readable reply without tool arguments becomes a parse error. The tool name comes from
// digestTool(), so request and reply can't drift apart.
std::expected<DigestResult, SummarizationError> parseClaudeDigestReply(const QByteArray& body) {
    auto content = readClaudeReply(body, digestTool().name);
    if (!content) {
        return std::unexpected(content.error());
    }
    if (!content->toolArguments) {
        return std::unexpected(
            SummarizationError::parseError(QStringLiteral("Claude did not return a finalize_digest tool call")));
    }
    return parseDigestArguments(*content->toolArguments);
}

// readOpenAIToolArguments hands back the arguments themselves or an error, so there is no separate
// test for an absent tool call as in the other two formats.
std::expected<DigestResult, SummarizationError> parseOpenAIDigestReply(const QByteArray& body) {
    auto arguments = readOpenAIToolArguments(body);
    if (!arguments) {
        return std::unexpected(arguments.error());
    }
    return parseDigestArguments(*arguments);
}

std::expected<DigestResult, SummarizationError> parseGeminiDigestReply(const QByteArray& body) {
    auto content = readGeminiReply(body);
    if (!content) {
        return std::unexpected(content.error());
    }
    if (!content->toolArguments) {
        return std::unexpected(SummarizationError::parseError(QStringLiteral("Gemini did not return a function call")));
    }
    return parseDigestArguments(*content->toolArguments);
}

// Grok replies are read in the OpenAI format. The switch has no default, which lets a compiler
// warn when a provider is added without a case; the return after it covers a value that matches no
// case.
std::expected<DigestResult, SummarizationError> parseDigestReply(LlmProvider provider, const QByteArray& body) {
    switch (provider) {
    case LlmProvider::claude: return parseClaudeDigestReply(body);
    case LlmProvider::openai:
    case LlmProvider::grok: return parseOpenAIDigestReply(body);
    case LlmProvider::gemini: return parseGeminiDigestReply(body);
    }
    return std::unexpected(SummarizationError::invalidResponse());
}

}  // namespace quorix
