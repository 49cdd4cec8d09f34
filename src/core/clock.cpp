#include "core/clock.h"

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
    clockSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

ManualClock::ManualClock(const QDateTime& start) : msecsSinceEpoch_(start.toMSecsSinceEpoch()) {}

QDateTime ManualClock::now() const {
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch_.load(), Qt::UTC);
}

void ManualClock::set(const QDateTime& instant) {
    msecsSinceEpoch_.store(instant.toMSecsSinceEpoch());
}

double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

void ManualClock::advance(double seconds) {
    msecsSinceEpoch_.fetch_add(static_cast<qint64>(seconds * 1000.0));
}

}  // namespace quorix
