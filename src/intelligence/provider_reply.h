#pragma once

#include "intelligence/provider_request.h"
#include "intelligence/summarization_error.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>

namespace quorix {

// The user text for a provider reply whose status is not 200. The body only shows in the
// last row (other statuses), cut to its first 200 characters.
QString providerHTTPErrorMessage(int statusCode, const QString& providerName, const QString& body);

// The body of a reply as text for providerHTTPErrorMessage: the UTF-8 text, or "Unknown error"
// when the bytes are not UTF-8.
QString providerReplyBodyText(const QByteArray& body);

// What a 200 reply carried: the arguments of the qualifying tool call (a JSON object), and the
// plain text parts joined with line feeds.
struct ProviderReplyContent {
    std::optional<Json> toolArguments;
    QString text;
};

// Claude: the first "content" block of type "tool_use" named toolName with an object "input".
// A body without a "content" array of objects gives parseError "No content in Claude response".
std::expected<ProviderReplyContent, SummarizationError> readClaudeReply(const QByteArray& body,
                                                                         const QString& toolName);

// Chat completions: choices[0].message.tool_calls[0].function.arguments, a JSON text that must
// hold an object; any other shape gives parseError "Could not parse OpenAI tool call response".
// The called function's name is not checked.
std::expected<Json, SummarizationError> readOpenAIToolArguments(const QByteArray& body);

// Gemini: the first part of candidates[0].content.parts whose "functionCall" has an object
// "args". A body without that path gives parseError "Could not parse Gemini response".
std::expected<ProviderReplyContent, SummarizationError> readGeminiReply(const QByteArray& body);

}  // namespace quorix
