#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace quorix {

// Keychain reads of the settings view. Both block on the keychain: run them off the main thread.
// A missing item, a failed read or bytes that are not UTF-8 read as the empty string.

// The stored keys of "claude", "openai", "gemini" and "grok", in that order (items
// "llm_api_key." + id).
QStringList loadProviderKeys();

// The stored token of each raw platform value (items "integration_" + value); an empty list gives
// an empty map.
QHash<QString, QString> loadIntegrationTokens(const QStringList& rawValues);

// The keychain account of a provider's key: "llm_api_key." + provider.
QString providerKeyAccount(const QString& provider);
// The keychain account of the active provider: "llm_provider".
QString activeProviderAccount();

}  // namespace quorix
