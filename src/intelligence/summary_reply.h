#pragma once

#include "intelligence/llm_provider.h"
#include "intelligence/summarization_error.h"
#include "intelligence/summary_prompt.h"

#include <QByteArray>

#include <expected>

namespace quorix {

// The body of a 200 reply to a summary request, read in the provider's format. Claude and
// Gemini answers without the tool call become a summary made of their text; a chat-completions
// answer without it is an error.
std::expected<SummaryResult, SummarizationError> parseClaudeReply(const QByteArray& body);
std::expected<SummaryResult, SummarizationError> parseOpenAIReply(const QByteArray& body);
std::expected<SummaryResult, SummarizationError> parseGeminiReply(const QByteArray& body);

std::expected<SummaryResult, SummarizationError> parseSummaryReply(LlmProvider provider, const QByteArray& body);

}  // namespace quorix
