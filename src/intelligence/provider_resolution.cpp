/*
 * Looks up the provider id first and the key second, because the name of the key's item is built
 * from the id. For "claude" the key is sought under "llm_api_key.claude", then under
 * "llm_api_key".
 */
#include "intelligence/provider_resolution.h"

#include "core/settings_keys.h"
#include "core/strict_utf8.h"

namespace quorix {

namespace {

std::optional<QString> readText(const KeychainRead& keychain, const QString& account) {
    if (!keychain) {
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = keychain(account);
    if (!bytes) {
        return std::nullopt;
    }
    return strictUtf8(*bytes);
}

}  // namespace

ProviderAndKey resolveProviderAndKey(const KeychainRead& keychain, const QSettings& settings) {
    ProviderAndKey result;
    if (std::optional<QString> stored = readText(keychain, QStringLiteral("llm_provider"))) {
        result.providerId = *stored;
    } else {
        const QVariant setting = settings.value(SettingsKeys::llmProvider.name);
        result.providerId = setting.isValid() ? setting.toString() : SettingsKeys::llmProvider.defaultValue;
    }
    result.apiKey = readText(keychain, QStringLiteral("llm_api_key.") + result.providerId);
    // Only an absent or non-UTF-8 item leads to the older one; an empty text counts as found and
    // stays the result.
    if (!result.apiKey) {
        result.apiKey = readText(keychain, QStringLiteral("llm_api_key"));
    }
    return result;
}

}  // namespace quorix
