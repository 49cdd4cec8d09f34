/*
 * Keeps items in one hash keyed by service and account joined into a single string. Each method of
 * the class takes the mutex for its whole body, so calls from several threads run one after
 * another.
 */
#include "platform/keychain/in_memory_keychain.h"

namespace quorix {

namespace {

QString itemKey(const KeychainQuery& query) {
    // A separator that cannot occur in either part keeps ("a", "b|c") and ("a|b", "c") apart.
    return query.service + QChar(0) + query.account;
}

}  // namespace

std::optional<QByteArray> InMemoryKeychain::copyMatching(const KeychainQuery& query) {
    std::lock_guard lock(mutex_);
    const auto found = items_.constFind(itemKey(query));
    if (found == items_.constEnd()) {
        return std::nullopt;
    }
    // Copied into the result before the lock is released, so a later add or remove cannot change
    // what the caller holds.
    return *found;
}

KeychainBackend::Status InMemoryKeychain::add(const KeychainQuery& query, const QByteArray& data) {
    std::lock_guard lock(mutex_);
    // Checked before the insert, so a refused add leaves an existing value untouched.
    if (addFailure_ != 0) {
        return addFailure_;
    }
    items_.insert(itemKey(query), data);
    return 0;
}

KeychainBackend::Status InMemoryKeychain::remove(const KeychainQuery& query) {
    std::lock_guard lock(mutex_);
    items_.remove(itemKey(query));
    return 0;
}

void InMemoryKeychain::failAddsWith(Status status) {
    std::lock_guard lock(mutex_);
    addFailure_ = status;
}

int InMemoryKeychain::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

}  // namespace quorix
