/*
 * Reads credentials as text from the keychain, building each account name from a fixed prefix and
 * an id. Both loaders go through readText(), so a failed item becomes an empty entry and does not
 * stop the rest.
 */
#include "settings/stored_credentials.h"

#include "platform/keychain/keychain_helper.h"
#include "settings/settings_store.h"

#include <QStringDecoder>

namespace quorix {
namespace {

QString readText(const QString& account) {
    const std::optional<QByteArray> data = KeychainHelper::read(account);
    if (!data) return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() converts lazily; storing the result as a QString runs the conversion, which
    // hasError() depends on below.
    QString text = decoder.decode(*data);
    return decoder.hasError() ? QString() : text;
}

}  // namespace

QString providerKeyAccount(const QString& provider) { return QStringLiteral("llm_api_key.") + provider; }

QString activeProviderAccount() { return QStringLiteral("llm_provider"); }

QStringList loadProviderKeys() {
    QStringList keys;
    for (const QString& provider : SettingsStore::providerIDs()) keys.append(readText(providerKeyAccount(provider)));
    return keys;
}

QHash<QString, QString> loadIntegrationTokens(const QStringList& rawValues) {
    QHash<QString, QString> tokens;
    for (const QString& raw : rawValues) tokens.insert(raw, readText(QStringLiteral("integration_") + raw));
    return tokens;
}

}  // namespace quorix
