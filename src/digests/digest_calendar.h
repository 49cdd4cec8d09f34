#pragma once

#include "model/digest_kind.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

namespace quorix {

// A half-open range of instants [start, end).
struct DateRange {
    QDateTime start;
    QDateTime end;

    bool operator==(const DateRange&) const = default;
};

// The Digests page's calendar arithmetic and date texts in one locale and time zone (ICU): the
// day or the week (from the locale's first weekday) around an instant, moving by days or weeks,
// the range label, the empty-range title and the relative "Generated …" text. Main thread.
class DigestCalendar {
public:
    // The user's locale and time zone.
    static DigestCalendar system();
    // A fixed locale ("en_US", "de_DE") and IANA time-zone id ("UTC", "Europe/Berlin").
    DigestCalendar(QString localeName, QByteArray timeZoneId);

    // The day: its start and the start of the next calendar day (start + 86,400 s when the
    // calendar gives no next day). The week: the locale's week that holds `anchor`, ending where
    // the next begins (from the start of the anchor's day for 604,800 s when the calendar gives
    // no week).
    DateRange range(DigestKind kind, const QDateTime& anchor) const;
    // `anchor` moved by `by` days or weeks; unchanged when the calendar gives no date.
    QDateTime shifted(DigestKind kind, const QDateTime& anchor, int by) const;
    // Whether the range around `anchor` starts where the range around `now` starts.
    bool isCurrentPeriod(DigestKind kind, const QDateTime& anchor, const QDateTime& now) const;

    // Week: "Mar 2 – Mar 8" (abbreviated month and day of the first and the last day); day: the
    // abbreviated date ("Mar 2, 2026").
    QString rangeLabel(DigestKind kind, const DateRange& range) const;
    // "No meetings this week" / "No summarized meetings on Mar 2, 2026" and the like.
    QString emptyTitle(DigestKind kind, bool hasMeetingsInRange, const QDateTime& anchor) const;
    // "Generated " and `generatedAt` relative to `now` in words ("5 minutes ago", "yesterday"),
    // in seconds, minutes, hours, days, weeks, months (30 days) or years (365 days), whichever is the
    // largest whole unit.
    QString generatedText(const QDateTime& generatedAt, const QDateTime& now) const;
    // The abbreviated date without time.
    QString mediumDate(const QDateTime& instant) const;

    // Tests: a calendar that yields no dates, so the fixed-length fallbacks apply.
    void failCalendarForTesting() { failCalendar_ = true; }

private:
    QString localeName_;
    QByteArray timeZoneId_;
    bool failCalendar_ = false;
};

}  // namespace quorix
