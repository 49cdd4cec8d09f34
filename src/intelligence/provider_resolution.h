#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <functional>
#include <optional>

namespace quorix {

// The active provider id and the user's key for it.
struct ProviderAndKey {
    QString providerId;
    std::optional<QString> apiKey;

    bool operator==(const ProviderAndKey&) const = default;
};

// Reads one keychain item of the application by account; none when absent or unreadable.
using KeychainRead = std::function<std::optional<QByteArray>(const QString& account)>;

// The provider: the keychain item "llm_provider" when it holds UTF-8 text (even empty), else the
// setting "llmProvider", else "claude". The key: the item "llm_api_key.<provider>", else the
// older item "llm_api_key". Whether the id is one of the four is the caller's check.
ProviderAndKey resolveProviderAndKey(const KeychainRead& keychain, const QSettings& settings);

}  // namespace quorix
