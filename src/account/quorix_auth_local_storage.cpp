#include "account/quorix_auth_local_storage.h"

#include "platform/keychain/keychain_helper.h"

namespace quorix {

QString QuorixAuthLocalStorage::accountFor(const QString& key) {
    return QStringLiteral("supabase.auth.") + key;
}

std::expected<void, QString> QuorixAuthLocalStorage::saveValue(const QByteArray& value, const QString& key) {
    // The keychain replaces the item in place, so a failed save keeps the session it had.
    if (auto saved = KeychainHelper::saveData(value, accountFor(key)); !saved) {
        return std::unexpected(saved.error().localizedDescription());
    }
    return {};
}

std::optional<QByteArray> QuorixAuthLocalStorage::value(const QString& key) {
    return KeychainHelper::read(accountFor(key));
}

void QuorixAuthLocalStorage::removeValue(const QString& key) {
    KeychainHelper::deleteItem(accountFor(key));
}

}  // namespace quorix
