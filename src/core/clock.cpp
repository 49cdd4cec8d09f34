/*
 * Supplies wall time and monotonic time through a replaceable process-wide clock, and measures
 * spans in seconds. A mutex guards the shared pointer, and shared() hands out a reference of its
 * own, so a clock already taken stays alive when setShared() replaces it.
 */
#include "core/clock.h"

#include <chrono>
#include <mutex>

namespace quorix {

namespace {

// Both are never destroyed: worker threads of the process-wide services (capture's queues, audio
// threads) may still read the clock while the process exits and static objects go away.
std::mutex& clockMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<Clock>& clockSlot() {
    static auto* slot = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *slot;
}

}  // namespace

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard lock(clockMutex());
    return clockSlot();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex());
    // Null brings back a system clock, so shared() has one to return.
    clockSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

qint64 SystemClock::monotonicMs() const {
    // The steady clock ignores changes to the system time; its origin is arbitrary, so only
    // differences between readings mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double secondsSince(qint64 fromMs, const Clock& clock) {
    return static_cast<double>(clock.monotonicMs() - fromMs) / 1000.0;
}

ManualClock::ManualClock(const QDateTime& start) : msecsSinceEpoch_(start.toMSecsSinceEpoch()) {}

QDateTime ManualClock::now() const {
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch_.load(), Qt::UTC);
}

void ManualClock::set(const QDateTime& instant) {
    // Moves wall time alone; the monotonic reading stays where it was.
    msecsSinceEpoch_.store(instant.toMSecsSinceEpoch());
}

double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

qint64 ManualClock::monotonicMs() const {
    return monotonicMs_.load();
}

void ManualClock::advance(double seconds) {
    // The cast drops fractions of a millisecond: 1.2345 s moves both times by 1234 ms.
    const auto step = static_cast<qint64>(seconds * 1000.0);
    msecsSinceEpoch_.fetch_add(step);
    monotonicMs_.fetch_add(step);
}

}  // namespace quorix
