#pragma once

#include "intelligence/llm_provider.h"
#include "intelligence/prompt_date_format.h"
#include "intelligence/provider_request.h"
#include "intelligence/summarization_error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <optional>

namespace quorix {

struct ActionItemSnapshot {
    QString text;
    std::optional<QString> assignee;  // the assigned speaker's name
    bool isCompleted = false;
};

// One meeting as the digest prompt sees it; a plain value that may leave the main thread.
struct MeetingSnapshot {
    QUuid id;
    QString title;
    QDateTime startTime;
    QStringList attendees;
    QString summary;  // empty when the meeting has no summary
    QStringList decisions;
    QList<ActionItemSnapshot> actionItems;
};

// The parsed "finalize_digest" arguments.
struct DigestResult {
    QString summary;
    QStringList themes;
    QStringList decisions;
    QStringList openActionItems;
    QString peopleSummary;

    bool operator==(const DigestResult&) const = default;
};

// The fixed instructions of a digest (eleven lines, no final line feed).
QString digestBasePrompt();

// The prompt context of the context files in `contextDirectory`, the separator and the fixed
// instructions; the instructions alone when both files are blank.
QString digestSystemPrompt(const QString& contextDirectory);

// The user message for a range [start, end) of the kind "day" or "week".
QString buildDigestPrompt(const QString& kindRaw, const QDateTime& start, const QDateTime& end,
                          const std::optional<QString>& userName, const QList<MeetingSnapshot>& meetings,
                          const PromptDateFormat& dates);

Json digestToolSchema();
ProviderTool digestTool();

// Reads the five members; a missing one or one of another kind gives the empty value. Each list
// keeps its first kMaxAnswerListEntries entries of kMaxAnswerEntryLength characters at most, the
// two texts kMaxAnswerTextLength characters (tool_arguments.h); what was cut is logged once.
DigestResult parseDigestArguments(const Json& arguments);

// A 200 reply to a digest request; every format requires the tool call.
std::expected<DigestResult, SummarizationError> parseClaudeDigestReply(const QByteArray& body);
std::expected<DigestResult, SummarizationError> parseOpenAIDigestReply(const QByteArray& body);
std::expected<DigestResult, SummarizationError> parseGeminiDigestReply(const QByteArray& body);
std::expected<DigestResult, SummarizationError> parseDigestReply(LlmProvider provider, const QByteArray& body);

}  // namespace quorix
