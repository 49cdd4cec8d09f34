/*
 * Converts between the provider enumeration, its stored ids and its display names. The ids are
 * spelled out in both directions, so llmProviderFromId and llmProviderId must change together, or
 * an id would no longer survive the round trip.
 */
#include "intelligence/llm_provider.h"

namespace quorix {

std::optional<LlmProvider> llmProviderFromId(const QString& id) {
    if (id == QLatin1String("claude")) return LlmProvider::claude;
    if (id == QLatin1String("openai")) return LlmProvider::openai;
    if (id == QLatin1String("grok")) return LlmProvider::grok;
    if (id == QLatin1String("gemini")) return LlmProvider::gemini;
    return std::nullopt;
}

QString llmProviderId(LlmProvider provider) {
    switch (provider) {
    case LlmProvider::claude: return QStringLiteral("claude");
    case LlmProvider::openai: return QStringLiteral("openai");
    case LlmProvider::grok: return QStringLiteral("grok");
    case LlmProvider::gemini: return QStringLiteral("gemini");
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer; it
    // yields a null string.
    return {};
}

QString llmProviderDisplayName(LlmProvider provider) {
    switch (provider) {
    case LlmProvider::claude: return QStringLiteral("Claude");
    case LlmProvider::openai: return QStringLiteral("OpenAI");
    case LlmProvider::grok: return QStringLiteral("Grok");
    case LlmProvider::gemini: return QStringLiteral("Gemini");
    }
    return {};
}

}  // namespace quorix
