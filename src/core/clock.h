#pragma once

#include <QDateTime>

#include <atomic>
#include <memory>

namespace quorix {

// The one source of time for services. Production code reads Clock::shared(); tests install a
// ManualClock so timers and timeouts are driven without waiting. now() is the wall clock (what
// dates and calendars mean); monotonicMs() measures durations and deadlines: it only moves
// forward, so a step of the system clock neither stretches nor cuts a wait.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Milliseconds since an arbitrary origin on a clock that never steps back.
    virtual qint64 monotonicMs() const = 0;

    // The process-wide clock (the system clock unless a test replaced it).
    static std::shared_ptr<Clock> shared();
    // Replaces the process-wide clock; pass nullptr to restore the system clock.
    static void setShared(std::shared_ptr<Clock> clock);
};

// The time from `from` to `to` in seconds (negative when `to` is earlier), to the millisecond.
double secondsBetween(const QDateTime& from, const QDateTime& to);

// The monotonic reading in seconds since `fromMs` (negative when `fromMs` is later).
double secondsSince(qint64 fromMs, const Clock& clock);

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    qint64 monotonicMs() const override;
};

// A clock that only moves when told to; safe to read from any thread. advance() moves both
// readings; set() steps the wall clock alone, as a change of the system time would.
class ManualClock final : public Clock {
public:
    explicit ManualClock(const QDateTime& start);
    QDateTime now() const override;
    qint64 monotonicMs() const override;
    void set(const QDateTime& instant);
    void advance(double seconds);

private:
    std::atomic<qint64> msecsSinceEpoch_;
    std::atomic<qint64> monotonicMs_{0};
};

}  // namespace quorix
