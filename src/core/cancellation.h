#pragma once

#include <atomic>
#include <memory>

namespace quorix {

// A request to stop long work, shared between the one who asks and the worker, which checks it
// at points of its choosing. Thread-safe.
class Cancellation {
public:
    void cancel() { requested_.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return requested_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> requested_{false};
};

using CancellationToken = std::shared_ptr<const Cancellation>;

inline bool isCancelled(const CancellationToken& token) { return token && token->isCancelled(); }

}  // namespace quorix
