#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace quorix {

// Where the auth client keeps its session and the code verifier of a sign-in in progress, by
// the client's own keys. The program supplies it (the keychain in the application).
class AuthLocalStorage {
public:
    virtual ~AuthLocalStorage() = default;
    // Saves the bytes under the key, replacing what was there; the error is the store's message.
    virtual std::expected<void, QString> saveValue(const QByteArray& value, const QString& key) = 0;
    // The bytes saved under the key, or nothing (also for any failure of the store).
    virtual std::optional<QByteArray> value(const QString& key) = 0;
    // Deletes what is saved under the key; a missing value and every failure are ignored.
    virtual void removeValue(const QString& key) = 0;
};

}  // namespace quorix
