#pragma once

#include "platform/auth_client/auth_local_storage.h"

namespace quorix {

// The auth client's session store on the keychain: each key's value is one generic-password item
// whose account is "supabase.auth." followed by the key. Holds no state; callable from any thread.
class QuorixAuthLocalStorage final : public AuthLocalStorage {
public:
    static QString accountFor(const QString& key);

    std::expected<void, QString> saveValue(const QByteArray& value, const QString& key) override;
    std::optional<QByteArray> value(const QString& key) override;
    void removeValue(const QString& key) override;
};

}  // namespace quorix
