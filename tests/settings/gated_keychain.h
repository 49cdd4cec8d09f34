#pragma once

#include "platform/keychain/in_memory_keychain.h"

#include <condition_variable>
#include <mutex>

namespace quorix::test {

// An in-memory keychain whose reads wait, while the gate is closed, until release() opens it; it
// counts the reads that began, so a test can act while a load is stuck in the keychain.
class GatedKeychain final : public KeychainBackend {
public:
    std::optional<QByteArray> copyMatching(const KeychainQuery& query) override {
        std::unique_lock lock(mutex_);
        ++readsStarted_;
        opened_.wait(lock, [this] { return open_; });
        lock.unlock();
        return items_.copyMatching(query);
    }
    Status add(const KeychainQuery& query, const QByteArray& data) override { return items_.add(query, data); }
    Status remove(const KeychainQuery& query) override { return items_.remove(query); }

    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    int readsStarted() const {
        std::lock_guard lock(mutex_);
        return readsStarted_;
    }
    InMemoryKeychain& items() { return items_; }

private:
    InMemoryKeychain items_;
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = true;
    int readsStarted_ = 0;
};

}  // namespace quorix::test
