#pragma once

#include <QDateTime>

#include <atomic>
#include <memory>

namespace quorix {

// The one source of wall-clock time for services. Production code reads Clock::shared();
// tests install a ManualClock so timers and timeouts are driven without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The process-wide clock (the system clock unless a test replaced it).
    static std::shared_ptr<Clock> shared();
    // Replaces the process-wide clock; pass nullptr to restore the system clock.
    static void setShared(std::shared_ptr<Clock> clock);
};

// The time from `from` to `to` in seconds (negative when `to` is earlier), to the millisecond.
double secondsBetween(const QDateTime& from, const QDateTime& to);

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
};

// A clock that only moves when told to; safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(const QDateTime& start);
    QDateTime now() const override;
    void set(const QDateTime& instant);
    void advance(double seconds);

private:
    std::atomic<qint64> msecsSinceEpoch_;
};

}  // namespace quorix
