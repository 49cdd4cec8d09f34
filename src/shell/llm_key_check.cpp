#include "shell/llm_key_check.h"

#include <QStringDecoder>
#include <QStringList>

namespace quorix {
namespace {

bool isUtf8Text(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding is what finds the error; the text itself is not needed.
    static_cast<void>(QString(decoder.decode(bytes)));
    return !decoder.hasError();
}

bool holdsText(const KeychainReader& read, const QString& account) {
    const std::optional<QByteArray> bytes = read(account);
    return bytes && isUtf8Text(*bytes);
}

}  // namespace

StoredLLMKeys storedLLMKeys(const KeychainReader& read) {
    StoredLLMKeys keys;
    if (!read) {
        return keys;
    }
    for (const char* provider : {"claude", "openai", "gemini", "grok"}) {
        if (holdsText(read, QStringLiteral("llm_api_key.") + QLatin1String(provider)) && !keys.firstProviderWithKey) {
            keys.firstProviderWithKey = QString::fromLatin1(provider);
        }
    }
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
        if (bytes && isUtf8Text(*bytes)) {
            return true;
        }
    }
    return false;
}

}  // namespace quorix
