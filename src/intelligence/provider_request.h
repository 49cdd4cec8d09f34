#pragma once

#include "intelligence/llm_provider.h"
#include "intelligence/provider_endpoints.h"
#include "intelligence/summarization_error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <expected>
#include <utility>

namespace quorix {

using Json = nlohmann::ordered_json;

// The output limit sent to every provider.
inline constexpr int providerOutputTokenLimit = 8192;

// The one tool offered to the model: its arguments carry the structured answer.
struct ProviderTool {
    QString name;
    QString description;
    Json schema;
};

// {"name", "description", <schemaKey>: schema}; the schema key is "input_schema" for Claude and
// "parameters" for the chat-completions and Gemini formats.
Json toolDefinition(const ProviderTool& tool, const char* schemaKey);

// The Claude models that are sent {"thinking": {"type": "adaptive"}}.
bool isClaudeThinkingModel(const QString& model);

// One request ready for the wire: a POST of a JSON body.
struct ProviderRequest {
    LlmProvider provider = LlmProvider::claude;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct ProviderPrompt {
    QString model;
    QString apiKey;
    QString system;
    QString user;
};

// Builds the request in the wire format of the provider: the messages format for Claude, the
// chat-completions format for OpenAI and Grok (which alone force the tool call), the
// generateContent format for Gemini. An address that cannot be formed (a refused base address,
// a model id a path cannot hold) gives invalidResponse.
std::expected<ProviderRequest, SummarizationError> buildProviderRequest(LlmProvider provider,
                                                                       const ProviderEndpoints& endpoints,
                                                                       const ProviderPrompt& prompt,
                                                                       const ProviderTool& tool);

}  // namespace quorix
