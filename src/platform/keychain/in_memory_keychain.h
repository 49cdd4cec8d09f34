#pragma once

#include "platform/keychain/keychain_backend.h"

#include <QHash>

#include <mutex>

namespace quorix {

// A keychain held in memory, for the unit tests of code that keeps secrets. It behaves like the
// real store (exact bytes, delete of a missing item succeeds) and can be told to refuse adds so
// tests can exercise a failed save.
class InMemoryKeychain final : public KeychainBackend {
public:
    std::optional<QByteArray> copyMatching(const KeychainQuery& query) override;
    Status add(const KeychainQuery& query, const QByteArray& data) override;
    Status remove(const KeychainQuery& query) override;

    // While status is non-zero every add fails with it and stores nothing.
    void failAddsWith(Status status);
    // Number of items held.
    int count() const;

private:
    mutable std::mutex mutex_;
    QHash<QString, QByteArray> items_;
    Status addFailure_ = 0;
};

}  // namespace quorix
