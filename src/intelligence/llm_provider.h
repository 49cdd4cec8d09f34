#pragma once

#include <QString>

#include <optional>

namespace quorix {

// The four language-model providers a user can bring a key for.
enum class LlmProvider { claude, openai, grok, gemini };

// The provider for an exact, case-sensitive id ("claude", "openai", "grok", "gemini"); none for any
// other text. Unknown ids are refused rather than routed elsewhere: a key stored for one id must
// never travel to another provider's host.
std::optional<LlmProvider> llmProviderFromId(const QString& id);

QString llmProviderId(LlmProvider provider);

// The name shown in error texts: "Claude", "OpenAI", "Grok", "Gemini".
QString llmProviderDisplayName(LlmProvider provider);

}  // namespace quorix
