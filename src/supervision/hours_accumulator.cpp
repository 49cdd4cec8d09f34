/*
 * Counts the seconds recorded in the current local day. Stored values are checked against today on
 * loading, and folding returns a new value and leaves the original alone, so folding the same open
 * stretch from the same base again does not count it twice.
 */
#include "supervision/hours_accumulator.h"

#include "core/clock.h"

namespace quorix {

QDateTime localDayStart(const QDateTime& instant) {
    return instant.toLocalTime().date().startOfDay();
}

HoursAccumulator HoursAccumulator::load(const QDateTime& now, std::optional<double> storedSeconds,
                                        const std::optional<QDateTime>& storedDayStart) {
    const QDateTime today = localDayStart(now);
    // An invalid stored date is treated like an absent one, which keeps the stored seconds for
    // today.
    const QDateTime dayStart = storedDayStart && storedDayStart->isValid() ? *storedDayStart : today;
    if (dayStart == today) return {storedSeconds.value_or(0), today};
    return {0, today};
}

HoursAccumulator HoursAccumulator::folded(const std::optional<QDateTime>& recordingStartedAt,
                                          const QDateTime& now) const {
    const QDateTime today = localDayStart(now);
    HoursAccumulator result = dayStart == today ? *this : HoursAccumulator{0, today};
    if (recordingStartedAt) {
        // A recording from 23:30, folded at 00:30, begins at midnight here and adds 1800 seconds
        // to a count that restarted at zero.
        const QDateTime begin = std::max(*recordingStartedAt, result.dayStart);
        const double stretch = secondsBetween(begin, now);
        if (stretch > 0) result.accumulatedSeconds += stretch;
    }
    return result;
}

}  // namespace quorix
