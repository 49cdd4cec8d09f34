/*
 * Answers from the keychain whether a language-model key is stored and, in the fuller form, for
 * which provider; key texts are tested for valid UTF-8 and not handed back. Without a reader both
 * functions answer that nothing is stored.
 */
#include "shell/llm_key_check.h"

#include "core/strict_utf8.h"

#include <QStringList>

namespace quorix {
namespace {

bool holdsText(const KeychainReader& read, const QString& account) {
    const std::optional<QByteArray> bytes = read(account);
    return bytes && strictUtf8(*bytes).has_value();
}

}  // namespace

StoredLLMKeys storedLLMKeys(const KeychainReader& read) {
    StoredLLMKeys keys;
    if (!read) {
        return keys;
    }
    for (const char* provider : {"claude", "openai", "gemini", "grok"}) {
        // The look-up stands before the test for an earlier find, so all four providers are read.
        // With keys for openai and grok, openai stays the answer.
        if (holdsText(read, QStringLiteral("llm_api_key.") + QLatin1String(provider)) && !keys.firstProviderWithKey) {
            keys.firstProviderWithKey = QString::fromLatin1(provider);
        }
    }
    // A key held only in the older account gives anyKey true with no provider named.
    keys.anyKey = keys.firstProviderWithKey.has_value() || holdsText(read, QStringLiteral("llm_api_key"));
    return keys;
}

bool hasStoredLLMKey(const KeychainReader& read) {
    if (!read) {
        return false;
    }
    static const QStringList accounts{QStringLiteral("llm_api_key.claude"), QStringLiteral("llm_api_key.openai"),
                                      QStringLiteral("llm_api_key.gemini"), QStringLiteral("llm_api_key.grok"),
                                      QStringLiteral("llm_api_key")};
    for (const QString& account : accounts) {
        const std::optional<QByteArray> bytes = read(account);
        if (bytes && strictUtf8(*bytes)) {
            return true;
        }
    }
    return false;
}

}  // namespace quorix
