/*
 * Holds promises with deadlines and finishes each with true when its time has come or false when
 * it is cancelled. Nothing runs by itself: start() hands out a future, and the owner must keep
 * calling tick() for it to end on time. Entries leave the list before their promises finish, so
 * code that reacts to a finish can start or cancel waits without disturbing a loop over the list.
 */
#include "account/clock_waits.h"

#include "core/clock.h"

#include <algorithm>

namespace quorix {

namespace {

void end(const std::shared_ptr<QPromise<bool>>& promise, bool reached) {
    promise->addResult(reached);
    promise->finish();
}

}  // namespace

ClockWaits::Wait ClockWaits::start(double seconds) {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    const quint64 id = nextId_++;
    // At a reading of 10000 ms, 1.5 s gives 11500; fractions of a millisecond are dropped.
    const qint64 deadline = Clock::shared()->monotonicMs() + static_cast<qint64>(seconds * 1000.0);
    pending_.push_back({id, deadline, promise});
    return {id, promise->future()};
}

void ClockWaits::cancel(quint64 id) {
    const auto found = std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
    if (found == pending_.end()) return;
    // Copied first, since the erase invalidates the iterator.
    const auto promise = found->promise;
    pending_.erase(found);
    end(promise, false);
}

void ClockWaits::cancelAll() {
    std::vector<Pending> all = std::move(pending_);
    pending_.clear();
    for (const Pending& wait : all) end(wait.promise, false);
}

void ClockWaits::tick() {
    const qint64 now = Clock::shared()->monotonicMs();
    std::vector<Pending> due;
    std::erase_if(pending_, [&](const Pending& wait) {
        if (wait.deadline > now) return false;
        due.push_back(wait);
        return true;
    });
    for (const Pending& wait : due) end(wait.promise, true);
}

std::optional<double> ClockWaits::secondsToNearest() const {
    if (pending_.empty()) return std::nullopt;
    const qint64 now = Clock::shared()->monotonicMs();
    qint64 nearest = pending_.front().deadline;
    for (const Pending& wait : pending_) nearest = std::min(nearest, wait.deadline);
    // Negative once overdue: 400 ms late gives -0.4.
    return static_cast<double>(nearest - now) / 1000.0;
}

}  // namespace quorix
