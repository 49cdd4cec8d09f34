#pragma once

#include "platform/keychain/keychain_backend.h"

namespace quorix {

// Generic-password items on the desktop's Secret Service (GNOME Keyring, KWallet) through
// libsecret. Items go to the default collection (the login keyring, unlocked at login) with the
// attributes "service" and "account" under the schema "com.quorix.app.GenericPassword".
// Status codes are libsecret's or D-Bus's error codes; secrets are never logged.
class SecretServiceKeychain final : public KeychainBackend {
public:
    std::optional<QByteArray> copyMatching(const KeychainQuery& query) override;
    Status add(const KeychainQuery& query, const QByteArray& data) override;
    Status remove(const KeychainQuery& query) override;
};

}  // namespace quorix
