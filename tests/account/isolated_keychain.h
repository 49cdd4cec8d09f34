#pragma once

#include "platform/keychain/keychain_backend.h"
#include "platform/keychain/secret_service_keychain.h"

#include <QSet>
#include <QUuid>

#include <mutex>

namespace quorix::test {

// The real Secret Service, with every account name prefixed by one test's own tag so that tests
// running side by side never see each other's items (the service's account names are fixed).
// It can be told to fail the add of one named account, as a full or locked keyring would.
class IsolatedKeychain final : public KeychainBackend {
public:
    IsolatedKeychain() : prefix_(QStringLiteral("quorix-test-%1.").arg(QUuid::createUuid().toString(QUuid::Id128))) {}

    ~IsolatedKeychain() override {
        for (const QString& account : touched_) real_.remove({QStringLiteral("com.quorix.app"), account});
    }

    std::optional<QByteArray> copyMatching(const KeychainQuery& query) override { return real_.copyMatching(mapped(query)); }

    Status add(const KeychainQuery& query, const QByteArray& data) override {
        {
            std::lock_guard lock(mutex_);
            if (query.account == failingAccount_) return failure_;
        }
        return real_.add(mapped(query), data);
    }

    Status remove(const KeychainQuery& query) override { return real_.remove(mapped(query)); }

    // Adds to `account` fail with `status` from now on (an empty account: none fails).
    void failAddsOf(const QString& account, Status status = 7) {
        std::lock_guard lock(mutex_);
        failingAccount_ = account;
        failure_ = status;
    }

private:
    KeychainQuery mapped(const KeychainQuery& query) {
        KeychainQuery renamed{query.service, prefix_ + query.account};
        std::lock_guard lock(mutex_);
        touched_.insert(renamed.account);
        return renamed;
    }

    SecretServiceKeychain real_;
    QString prefix_;
    std::mutex mutex_;
    QSet<QString> touched_;
    QString failingAccount_;
    Status failure_ = 0;
};

}  // namespace quorix::test
