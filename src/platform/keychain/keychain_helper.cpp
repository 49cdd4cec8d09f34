#include "platform/keychain/keychain_helper.h"

#include "platform/keychain/secret_service_keychain.h"

#include <mutex>

namespace quorix {

QString KeychainError::localizedDescription() const {
    return QStringLiteral("Keyring save failed with status %1").arg(status);
}

namespace KeychainHelper {

namespace {

// Both live for the whole process, never destroyed at exit: a read still running on a worker
// thread while the process ends must not meet a destroyed backend.
std::mutex& backendMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<KeychainBackend>& backendSlot() {
    static auto* slot = new std::shared_ptr<KeychainBackend>(std::make_shared<SecretServiceKeychain>());
    return *slot;
}

}  // namespace

KeychainQuery baseQuery(const QString& account) {
    return {QString::fromLatin1(serviceName), account};
}

std::optional<QByteArray> read(const QString& account) {
    return backend()->copyMatching(baseQuery(account));
}

std::expected<void, KeychainError> saveData(const QByteArray& data, const QString& account) {
    // The store replaces a matching item in place, so a failed write leaves the old value.
    if (const auto status = backend()->add(baseQuery(account), data); status != 0) {
        return std::unexpected(KeychainError::saveFailed(status));
    }
    return {};
}

std::expected<void, KeychainError> save(const QString& text, const QString& account) {
    return saveData(text.toUtf8(), account);
}

void deleteItem(const QString& account) {
    backend()->remove(baseQuery(account));
}

std::shared_ptr<KeychainBackend> backend() {
    std::lock_guard lock(backendMutex());
    return backendSlot();
}

void setBackend(std::shared_ptr<KeychainBackend> backend) {
    std::lock_guard lock(backendMutex());
    backendSlot() = backend ? std::move(backend) : std::make_shared<SecretServiceKeychain>();
}

}  // namespace KeychainHelper
}  // namespace quorix
