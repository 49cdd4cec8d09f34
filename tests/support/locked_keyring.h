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
// caller that waits on its own thread cannot hang the suite), and with `readsToo` every read.
class LockedKeyring final : public KeychainBackend {
public:
    enum class Prompts { writes, readsToo };
    explicit LockedKeyring(std::shared_ptr<KeychainBackend> inner, Prompts prompting = Prompts::writes)
        : inner_(std::move(inner)), prompting_(prompting) {}
    std::optional<QByteArray> copyMatching(const KeychainQuery& query) override {
        if (prompting_ == Prompts::writes) return inner_->copyMatching(query);
        ++readPrompts;
        waitForUnlock();
        auto found = inner_->copyMatching(query);
        ++readsDone;
        return found;
    }
    Status add(const KeychainQuery& query, const QByteArray& data) override {
        ++prompts;
        waitForUnlock();
        const Status status = inner_->add(query, data);
        ++done;
        return status;
    }
    Status remove(const KeychainQuery& query) override {
        ++prompts;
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
    std::atomic<int> prompts{0};      // writes and deletes that reached the keyring
    std::atomic<int> done{0};         // writes and deletes the keyring has carried out
    std::atomic<int> readPrompts{0};  // with readsToo: reads that reached the keyring
    std::atomic<int> readsDone{0};    // with readsToo: reads the keyring has answered

private:
    void waitForUnlock() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return unlocked_; });
    }
    std::shared_ptr<KeychainBackend> inner_;
    Prompts prompting_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool unlocked_ = false;
};

}  // namespace quorix::test
