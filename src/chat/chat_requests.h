#pragma once

#include "chat/chat_error.h"
#include "chat/chat_turn.h"
#include "intelligence/llm_provider.h"
#include "intelligence/provider_endpoints.h"
#include "intelligence/provider_request.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <vector>

namespace quorix {

// The multi-turn chat requests in the providers' three wire formats, with the system prompt and
// the nine tools, and the readers of their replies. Tool-call identifiers ("toolu_…", "call_…")
// are made up per request and pair each call with the result that follows it. No request forces
// a tool; every format asks for at most 8192 output tokens.

// Anthropic messages: consecutive messages of one role merged into one.
Json anthropicChatMessages(const std::vector<ChatTurn>& history);
// Chat completions (OpenAI, xAI): the system message first.
Json openAIChatMessages(const QString& system, const std::vector<ChatTurn>& history);
// Gemini contents; tool results that are not a JSON object or array are left out (logged).
Json geminiChatContents(const std::vector<ChatTurn>& history);

// The request for the provider. An address that cannot be formed gives invalidResponse.
std::expected<ProviderRequest, ChatServiceError> buildChatRequest(LlmProvider provider, const ProviderEndpoints& endpoints,
                                                                  const QString& apiKey, const QString& model,
                                                                  const QString& system,
                                                                  const std::vector<ChatTurn>& history);

// Readers of a status-200 body. A body that is not JSON gives unreadableJson; one without the
// format's content path gives parseError with the format's detail. parseChatReply keeps the first
// kMaxAnswerTextLength characters of the reply's text (tool_arguments.h) and logs a cut once.
std::expected<LLMResponse, ChatServiceError> parseAnthropicChatReply(const QByteArray& body);
std::expected<LLMResponse, ChatServiceError> parseOpenAIChatReply(const QByteArray& body);
std::expected<LLMResponse, ChatServiceError> parseGeminiChatReply(const QByteArray& body);
std::expected<LLMResponse, ChatServiceError> parseChatReply(LlmProvider provider, const QByteArray& body);

}  // namespace quorix
