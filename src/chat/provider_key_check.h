#pragma once

#include "shell/llm_key_check.h"

#include <QSettings>
#include <QString>

namespace quorix {

// What the chat page shows about the user's provider: whether any key is stored and which
// provider is active (the keychain item "llm_provider", the setting "llmProvider", the first
// provider with a key, "claude" — in that order). The active provider need not have a key.
struct ProviderKeyCheck {
    bool hasAnyKey = false;
    QString activeProvider;
};

// Reads the keychain; run it off the main thread.
ProviderKeyCheck checkProviderKeys(const KeychainReader& read, const QSettings& settings);

// "Claude", "ChatGPT", "Gemini", "Grok"; any other id with each word's first letter upper-cased.
QString providerDisplayName(const QString& provider);

}  // namespace quorix
