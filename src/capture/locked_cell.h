#pragma once

#include <mutex>

namespace quorix {

// A value that an audio thread reads while the main thread writes it: every read and write
// takes the cell's own small lock, held for the copy only.
template <typename T>
class LockedCell {
public:
    explicit LockedCell(T initial = T{}) : value_(std::move(initial)) {}

    T get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }
    // Runs `body` with the value under the lock; returns what `body` returns.
    template <typename F>
    auto with(F&& body) {
        std::lock_guard guard(mutex_);
        return body(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace quorix
