#pragma once

#include "platform/keychain/keychain_backend.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace quorix {

// A failed keychain write.
struct KeychainError {
    enum class Kind { saveFailed };

    Kind kind = Kind::saveFailed;
    KeychainBackend::Status status = 0;

    static KeychainError saveFailed(KeychainBackend::Status status) { return {Kind::saveFailed, status}; }

    // "Keyring save failed with status " followed by the status in decimal.
    QString localizedDescription() const;
};

// The one place that reads and writes the application's generic-password items, all under the
// service "com.quorix.app". It knows nothing about what the items mean: callers choose the
// account names and turn the bytes into text or JSON themselves. Callable from any thread.
namespace KeychainHelper {

inline constexpr const char* serviceName = "com.quorix.app";

// The query naming one account's item.
KeychainQuery baseQuery(const QString& account);

// The item's bytes, or nothing. Reading never fails: a missing item, a locked keyring or any
// error reads as nothing. An item saved with empty data reads as empty bytes, not nothing.
std::optional<QByteArray> read(const QString& account);

// Stores the bytes as the account's item, replacing its value in place. When the write fails the
// account keeps the value it had.
[[nodiscard]] std::expected<void, KeychainError> saveData(const QByteArray& data, const QString& account);

// Saves the text as its UTF-8 bytes (see saveData).
[[nodiscard]] std::expected<void, KeychainError> save(const QString& text, const QString& account);

// Deletes the account's item, if any; the outcome is not reported (an absent item is normal).
void deleteItem(const QString& account);

// The store behind the helper: the Secret Service unless replaced. Tests of other code install an
// InMemoryKeychain; passing nullptr restores the Secret Service.
std::shared_ptr<KeychainBackend> backend();
void setBackend(std::shared_ptr<KeychainBackend> backend);

}  // namespace KeychainHelper
}  // namespace quorix
