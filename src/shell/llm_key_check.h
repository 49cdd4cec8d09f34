#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace quorix {

// Reads the keychain item of an account: its bytes, or nothing when it is missing or the look-up
// failed. Must be safe to call off the main thread.
using KeychainReader = std::function<std::optional<QByteArray>(const QString& account)>;

// Whether any language-model key is stored: the items "llm_api_key.claude", ".openai", ".gemini"
// and ".grok" in that order, then the older "llm_api_key"; the first that exists as UTF-8 text
// answers true (an empty text counts). Runs off the main thread; never fails.
bool hasStoredLLMKey(const KeychainReader& read);

// What of the language-model keys is stored: whether any is (as hasStoredLLMKey answers), and the
// first of "claude", "openai", "gemini", "grok" whose own item holds UTF-8 text. All five items
// are read.
struct StoredLLMKeys {
    bool anyKey = false;
    std::optional<QString> firstProviderWithKey;
};
StoredLLMKeys storedLLMKeys(const KeychainReader& read);

}  // namespace quorix
