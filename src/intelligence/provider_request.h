#pragma once

#include "intelligence/llm_provider.h"
#include "intelligence/provider_endpoints.h"
#include "intelligence/provider_json.h"
#include "intelligence/summarization_error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <expected>
#include <utility>

namespace quorix {

struct ProviderTool;

// The output limit sent to every provider.
inline constexpr int providerOutputTokenLimit = 8192;

// The Claude models that are sent {"thinking": {"type": "adaptive"}}.
bool isClaudeThinkingModel(const QString& model);

// Whether a model id can go into the Gemini path as one segment: only the characters model ids
// are made of.
bool isPathSafeModelId(const QString& model);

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
// a model id a path cannot hold) gives invalidResponse; a key with a line break or another control
// character gives unusableAPIKey with the settings page's text.
std::expected<ProviderRequest, SummarizationError> buildProviderRequest(LlmProvider provider,
                                                                       const ProviderEndpoints& endpoints,
                                                                       const ProviderPrompt& prompt,
                                                                       const ProviderTool& tool);

}  // namespace quorix
