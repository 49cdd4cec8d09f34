#pragma once

#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <utility>

namespace quorix {

// Hands one result of a loopback redirect (a code or an error) from the network side to the one
// task that waits for it. A result that arrives before the waiter is parked and handed over when
// the waiter is installed; once a waiter has been resumed, later results are dropped. Not locked:
// its owner uses it on one thread (the main thread).
//
// Error must offer a static taskCancelled(): what an older waiter receives when a newer one
// replaces it.
template <typename Error>
class OAuthContinuationGate {
public:
    using Result = std::expected<QString, Error>;
    using Waiter = std::function<void(Result)>;

    // Registers the waiter: a parked result resumes it at once; an older waiter is resumed with
    // the task-cancellation error and replaced.
    void install(Waiter waiter) {
        isFinished_ = false;
        if (parkedResult_) {
            Result parked = std::move(*parkedResult_);
            parkedResult_.reset();
            isFinished_ = true;
            waiter(std::move(parked));
            return;
        }
        if (continuation_) {
            Waiter older = std::exchange(continuation_, nullptr);
            older(std::unexpected(Error::taskCancelled()));
        }
        continuation_ = std::move(waiter);
    }

    // Delivers a result: dropped once finished, parked (the first one wins) without a waiter,
    // otherwise handed to the waiter, which leaves the gate first. Answers whether the result
    // reached a waiter or was parked.
    bool finish(Result result) {
        if (isFinished_) return false;
        if (!continuation_) {
            if (parkedResult_) return false;
            parkedResult_ = std::move(result);
            return true;
        }
        Waiter waiter = std::exchange(continuation_, nullptr);
        isFinished_ = true;
        waiter(std::move(result));
        return true;
    }

    // Forgets a parked result and the finished mark, for a new attempt; a waiter stays.
    void reset() {
        parkedResult_.reset();
        isFinished_ = false;
    }

    bool hasWaiter() const { return bool(continuation_); }
    bool hasParkedResult() const { return parkedResult_.has_value(); }
    bool isFinished() const { return isFinished_; }

private:
    Waiter continuation_;
    std::optional<Result> parkedResult_;
    bool isFinished_ = false;
};

}  // namespace quorix
