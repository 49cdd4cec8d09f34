#pragma once

#include "platform/keychain/keychain_backend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorix::test {

// The session's keyring (the real Secret Service behind it) as it is while locked: every write
// and delete waits for the unlock prompt (here: the test calling unlock(); at most 10 s, so a
// caller that waits on its own thread cannot hang the suite).
class LockedKeyring final : public KeychainBackend {
public:
    explicit LockedKeyring(std::shared_ptr<KeychainBackend> inner) : inner_(std::move(inner)) {}
    std::optional<QByteArray> copyMatching(const KeychainQuery& query) override { return inner_->copyMatching(query); }
    Status add(const KeychainQuery& query, const QByteArray& data) override {
        waitForUnlock();
        const Status status = inner_->add(query, data);
        ++done;
        return status;
    }
    Status remove(const KeychainQuery& query) override {
        waitForUnlock();
        const Status status = inner_->remove(query);
        ++done;
        return status;
    }
    void unlock() {
        const std::lock_guard lock(mutex_);
        unlocked_ = true;
        changed_.notify_all();
    }
    void lock() {
        const std::lock_guard lock(mutex_);
        unlocked_ = false;
    }
    std::atomic<int> prompts{0};  // writes and deletes that reached the keyring
    std::atomic<int> done{0};     // writes and deletes the keyring has carried out

private:
    void waitForUnlock() {
        ++prompts;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return unlocked_; });
    }
    std::shared_ptr<KeychainBackend> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool unlocked_ = false;
};

}  // namespace quorix::test
