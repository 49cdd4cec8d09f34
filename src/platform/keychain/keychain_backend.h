#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorix {

// Identifies one generic-password item: the item class is always a generic password, the
// service is the application's ("com.quorix.app"), the account is the caller's name for it.
struct KeychainQuery {
    QString service;
    QString account;

    friend bool operator==(const KeychainQuery&, const KeychainQuery&) = default;
};

// A secure store of generic-password items keyed by service and account. The application uses
// the Secret Service (SecretServiceKeychain); unit tests of other code use InMemoryKeychain.
// Implementations are safe to call from any thread and never write secrets to a plain file.
class KeychainBackend {
public:
    // 0 is success; anything else is the store's own error code.
    using Status = int;

    virtual ~KeychainBackend() = default;

    // The item's bytes exactly as stored, or nothing (missing item, locked store, any error).
    virtual std::optional<QByteArray> copyMatching(const KeychainQuery& query) = 0;
    // Adds the item, or replaces the value of the item the query names; a failed write leaves
    // that item as it was.
    virtual Status add(const KeychainQuery& query, const QByteArray& data) = 0;
    // Deletes every item matching the query. Deleting nothing is not an error.
    virtual Status remove(const KeychainQuery& query) = 0;
};

}  // namespace quorix
