/*
 * Checks the daily total of recorded time, which is kept as seconds together with the midnight
 * they belong to. Loading restores a stored total or drops it when it belongs to an earlier day,
 * and folding adds the currently open stretch. Both move the total to the day of the given time.
 */
#include "supervision/hours_accumulator.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

QDateTime local(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute));
}

TEST(HoursAccumulator, LoadKeepsTodaysSecondsOnly) {
    struct Case {
        const char* name;
        std::optional<double> seconds;
        std::optional<QDateTime> dayStart;
        double expected;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, 0},
        {"stored today", 1200, local(10, 0), 1200},
        {"a relaunch the same day without a day start", 1200, std::nullopt, 1200},
        {"a value that is not a date reads as today", 1200, QDateTime(), 1200},
        {"an earlier day is discarded", 1200, local(9, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto loaded = HoursAccumulator::load(local(10, 11, 20), c.seconds, c.dayStart);
        EXPECT_DOUBLE_EQ(loaded.accumulatedSeconds, c.expected);
        // Whatever was stored, the result belongs to the current day's midnight, so later folds
        // start from a valid day.
        EXPECT_EQ(loaded.dayStart, local(10, 0));
    }
}

TEST(HoursAccumulator, FoldCountsTheOpenStretchWithinToday) {
    struct Case {
        const char* name;
        HoursAccumulator before;
        std::optional<QDateTime> startedAt;
        QDateTime now;
        double expected;
    };
    // Across midnight, the 3000 seconds of the 9th are dropped, and of the stretch from 23:50 to
    // 00:05 just the five minutes after midnight count, giving 300.
    const Case cases[] = {
        {"paused adds nothing", {600, local(10, 0)}, std::nullopt, local(10, 12), 600},
        {"a stretch of 90 minutes", {0, local(10, 0)}, local(10, 9), local(10, 10, 30), 5400},
        {"across midnight counts only from midnight", {3000, local(9, 0)}, local(9, 23, 50), local(10, 0, 5), 300},
        {"a clock set back adds nothing", {100, local(10, 0)}, local(10, 9), local(10, 8), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folded = c.before.folded(c.startedAt, c.now);
        EXPECT_DOUBLE_EQ(folded.accumulatedSeconds, c.expected);
        EXPECT_EQ(folded.dayStart, localDayStart(c.now));
    }
}

}  // namespace
}  // namespace quorix
