#pragma once

#include <QDateTime>

#include <optional>

namespace quorix {

// Seconds recorded during one local day.
struct HoursAccumulator {
    double accumulatedSeconds = 0;
    QDateTime dayStart;  // local midnight of the counted day

    bool operator==(const HoursAccumulator& other) const = default;

    // The accumulator at creation: the stored seconds when the stored day start is today's (an
    // absent day start counts as today's), else zero with today's start.
    static HoursAccumulator load(const QDateTime& now, std::optional<double> storedSeconds,
                                 const std::optional<QDateTime>& storedDayStart);
    // The count with the open stretch since `recordingStartedAt` (if any) folded in up to `now`. A
    // new day starts from zero; a stretch that began the day before counts from midnight; a clock
    // set back adds nothing.
    HoursAccumulator folded(const std::optional<QDateTime>& recordingStartedAt, const QDateTime& now) const;
};

// Local midnight of the day `instant` falls on.
QDateTime localDayStart(const QDateTime& instant);

}  // namespace quorix
