/*
 * Resolves the active chat provider from a caller-supplied keychain reader and the settings, and
 * turns provider ids into names for display. The first source that holds a value decides, and that
 * value is passed on without being compared with the known ids.
 */
#include "chat/provider_key_check.h"

#include "core/settings_keys.h"
#include "core/strict_utf8.h"

namespace quorix {

namespace {

// An empty reader and a missing item both give nullopt, so the caller moves on to its next source.
std::optional<QString> utf8Item(const KeychainReader& read, const QString& account) {
    if (!read) return std::nullopt;
    const std::optional<QByteArray> bytes = read(account);
    if (!bytes) return std::nullopt;
    return strictUtf8(*bytes);
}

}  // namespace

ProviderKeyCheck checkProviderKeys(const KeychainReader& read, const QSettings& settings) {
    const StoredLLMKeys keys = storedLLMKeys(read);
    ProviderKeyCheck result;
    result.hasAnyKey = keys.anyKey;
    if (const std::optional<QString> stored = utf8Item(read, QStringLiteral("llm_provider"))) {
        result.activeProvider = *stored;
    } else if (const QVariant setting = settings.value(SettingsKeys::llmProvider.name); setting.isValid()) {
        result.activeProvider = setting.toString();
    } else {
        result.activeProvider = keys.firstProviderWithKey.value_or(SettingsKeys::llmProvider.defaultValue);
    }
    return result;
}

QString providerDisplayName(const QString& provider) {
    if (provider == QLatin1String("claude")) return QStringLiteral("Claude");
    if (provider == QLatin1String("openai")) return QStringLiteral("ChatGPT");
    if (provider == QLatin1String("gemini")) return QStringLiteral("Gemini");
    if (provider == QLatin1String("grok")) return QStringLiteral("Grok");
    QString shown = provider;
    // Characters that are neither letters nor digits stay as they are and start a new word:
    // "my-LLM2 api" becomes "My-Llm2 Api".
    bool wordStart = true;
    for (QChar& c : shown) {
        if (c.isLetterOrNumber()) {
            c = wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return shown;
}

}  // namespace quorix
