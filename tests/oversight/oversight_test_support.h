#pragma once

#include "core/clock.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <memory>

namespace quorix::test {

// Installs a ManualClock as Clock::shared() for one scope. Each installation starts a day later
// than the one before, so the error reporter's rate limit of an earlier test never applies.
class ManualClockScope {
public:
    explicit ManualClockScope(const QTime& localTime = QTime(10, 0)) {
        static int installations = 0;
        const QDate day = QDate(2026, 3, 2).addDays(installations++);
        clock = std::make_shared<ManualClock>(QDateTime(day, localTime));
        Clock::setShared(clock);
    }
    ~ManualClockScope() { Clock::setShared(nullptr); }
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;

    std::shared_ptr<ManualClock> clock;
};

}  // namespace quorix::test
