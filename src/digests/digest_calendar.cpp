/*
 * Turns an instant into day and week boundaries and into the texts shown for them, using ICU with
 * one stored locale and time zone. Each calculation builds its own ICU calendar or formatter, so
 * no moved calendar is carried from one call to the next. Instants come in as QDateTime, pass
 * through ICU as milliseconds since 1970 and come back in UTC. When ICU reports an error, the
 * methods use Qt, fixed lengths or the unchanged input instead, so callers get a value and have no
 * error to handle.
 */
#include "digests/digest_calendar.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <optional>

namespace quorix {
namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kSecondsPerWeek = 604800;

// ICU and Qt both hold UTF-16, so the units are copied as they are. The length is passed because
// ICU's buffer need not end in a zero.
QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The caller owns the returned zone and must hand it to an ICU call that adopts it, as the callers
// here do. For an id it does not know, ICU gives an unknown zone that behaves like GMT, not null.
icu::TimeZone* makeZone(const QByteArray& id) {
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString()));
}

QDateTime fromUDate(UDate when) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(when), Qt::UTC);
}

UDate toUDate(const QDateTime& when) {
    return static_cast<UDate>(when.toMSecsSinceEpoch());
}

// Null means that ICU could not build the calendar or set its time, and callers take it as the
// sign to use their fallbacks. createInstance takes ownership of the zone, so it is not deleted
// here.
std::unique_ptr<icu::Calendar> makeCalendar(const QString& localeName, const QByteArray& zone, const QDateTime& at) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(makeZone(zone), icu::Locale(localeName.toUtf8().constData()), status));
    if (U_FAILURE(status) || !calendar) {
        return nullptr;
    }
    calendar->setTime(toUDate(at), status);
    return U_FAILURE(status) ? nullptr : std::move(calendar);
}

// Moves the calendar to the start of its day; false when it cannot.
bool toStartOfDay(icu::Calendar& calendar) {
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    // The set calls only record fields; asking for the time makes ICU work out the instant, and
    // that is where a failure shows.
    calendar.getTime(status);
    return U_SUCCESS(status);
}

std::optional<QDateTime> timeOf(const icu::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    const UDate when = calendar.getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return fromUDate(when);
}

// A formatter for an ICU skeleton ("MMMd") in the locale's own order.
QString formatSkeleton(const QString& localeName, const QByteArray& zone, const char* skeleton, const QDateTime& at) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeName.toUtf8().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return QLocale(localeName).toString(at.date(), QStringLiteral("MMM d"));
    }
    // ICU calls do nothing once status holds a failure, so the single check below covers this step
    // and the constructor. For "MMMd" the pattern is "MMM d" in en_US and "d. MMM" in de_DE.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) {
        return QLocale(localeName).toString(at.date(), QStringLiteral("MMM d"));
    }
    format.adoptTimeZone(makeZone(zone));
    icu::UnicodeString text;
    format.format(toUDate(at), text);
    return toQString(text);
}

}  // namespace

DigestCalendar DigestCalendar::system() {
    return DigestCalendar(QLocale::system().name(), QTimeZone::systemTimeZoneId());
}

DigestCalendar::DigestCalendar(QString localeName, QByteArray timeZoneId)
    : localeName_(std::move(localeName)), timeZoneId_(std::move(timeZoneId)) {}

DateRange DigestCalendar::range(DigestKind kind, const QDateTime& anchor) const {
    const auto calendar = failCalendar_ ? nullptr : makeCalendar(localeName_, timeZoneId_, anchor);
    // The start of the anchor's day in this time zone, from Qt when ICU gives nothing.
    std::optional<QDateTime> dayStart;
    // This moves the calendar itself, so the day and week steps below count from local midnight
    // and not from the anchor's time of day.
    if (calendar && toStartOfDay(*calendar)) {
        dayStart = timeOf(*calendar);
    }
    if (!dayStart) {
        const QTimeZone zone(timeZoneId_);
        dayStart = QDateTime(anchor.toTimeZone(zone).date(), QTime(0, 0), zone).toUTC();
    }
    if (kind == DigestKind::day) {
        std::optional<QDateTime> next;
        if (calendar) {
            UErrorCode status = U_ZERO_ERROR;
            // Adding a calendar day, not 86,400 seconds, keeps the end at midnight when the clocks
            // change: in Europe/Berlin, 29 March 2026 lasts 23 hours, or 82,800 seconds.
            calendar->add(UCAL_DATE, 1, status);
            if (U_SUCCESS(status)) next = timeOf(*calendar);
        }
        return {*dayStart, next.value_or(dayStart->addSecs(kSecondsPerDay))};
    }
    if (calendar) {
        UErrorCode status = U_ZERO_ERROR;
        const int firstDay = calendar->getFirstDayOfWeek(status);
        const int weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
        // Steps back to the locale's first weekday; adding 7 before the remainder keeps the count
        // within 0 to 6. For Wednesday 4 March 2026 (weekday 4), en_US starts on Sunday (1), so (4
        // - 1 + 7) % 7 = 3 days back gives 1 March; de_DE starts on Monday (2), so 2 days back
        // gives 2 March.
        calendar->add(UCAL_DATE, -((weekday - firstDay + 7) % 7), status);
        const std::optional<QDateTime> start = U_SUCCESS(status) ? timeOf(*calendar) : std::nullopt;
        // Continues from the week's start just reached. If an earlier step failed, status still
        // holds that failure, both ends stay empty and the fixed-length week below is returned.
        calendar->add(UCAL_WEEK_OF_YEAR, 1, status);
        const std::optional<QDateTime> end = U_SUCCESS(status) ? timeOf(*calendar) : std::nullopt;
        if (start && end) {
            return {*start, *end};
        }
    }
    return {*dayStart, dayStart->addSecs(kSecondsPerWeek)};
}

QDateTime DigestCalendar::shifted(DigestKind kind, const QDateTime& anchor, int by) const {
    const auto calendar = failCalendar_ ? nullptr : makeCalendar(localeName_, timeZoneId_, anchor);
    if (!calendar) {
        return anchor;
    }
    UErrorCode status = U_ZERO_ERROR;
    // A calendar step keeps the local time of day across a clock change, and a negative `by` goes
    // back in time.
    calendar->add(kind == DigestKind::day ? UCAL_DATE : UCAL_WEEK_OF_YEAR, by, status);
    const std::optional<QDateTime> moved = U_SUCCESS(status) ? timeOf(*calendar) : std::nullopt;
    return moved.value_or(anchor);
}

bool DigestCalendar::isCurrentPeriod(DigestKind kind, const QDateTime& anchor, const QDateTime& now) const {
    // Comparing starts is enough because both ranges come from the same locale and zone. When the
    // calendar gives no week, a week starts on its anchor's own day, so only an anchor on the same
    // day as `now` counts as current.
    return range(kind, now).start == range(kind, anchor).start;
}

QString DigestCalendar::mediumDate(const QDateTime& instant) const {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale(localeName_.toUtf8().constData())));
    if (!format) {
        return QLocale(localeName_).toString(instant.toTimeZone(QTimeZone(timeZoneId_)).date(), QLocale::ShortFormat);
    }
    format->adoptTimeZone(makeZone(timeZoneId_));
    icu::UnicodeString text;
    format->format(toUDate(instant), text);
    return toQString(text);
}

QString DigestCalendar::rangeLabel(DigestKind kind, const DateRange& range) const {
    if (kind == DigestKind::day) {
        return mediumDate(range.start);
    }
    QDateTime lastDay = range.end;
    if (const auto calendar = failCalendar_ ? nullptr : makeCalendar(localeName_, timeZoneId_, range.end)) {
        UErrorCode status = U_ZERO_ERROR;
        // The range's end is exclusive, so the last day shown is one day earlier: a week ending at
        // midnight on 9 March is labelled up to Mar 8.
        calendar->add(UCAL_DATE, -1, status);
        if (U_SUCCESS(status)) lastDay = timeOf(*calendar).value_or(range.end);
    }
    return formatSkeleton(localeName_, timeZoneId_, "MMMd", range.start) + QStringLiteral(" \u2013 ") +
           formatSkeleton(localeName_, timeZoneId_, "MMMd", lastDay);
}

QString DigestCalendar::emptyTitle(DigestKind kind, bool hasMeetingsInRange, const QDateTime& anchor) const {
    if (kind == DigestKind::week) {
        return hasMeetingsInRange ? QStringLiteral("No summarized meetings this week")
                                  : QStringLiteral("No meetings this week");
    }
    return (hasMeetingsInRange ? QStringLiteral("No summarized meetings on ") : QStringLiteral("No meetings on ")) +
           mediumDate(anchor);
}

QString DigestCalendar::generatedText(const QDateTime& generatedAt, const QDateTime& now) const {
    const qint64 seconds = generatedAt.secsTo(now);  // positive: in the past
    const qint64 magnitude = std::llabs(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double amount = static_cast<double>(magnitude);
    // The units are tried from the largest down and every amount is rounded down. 13 days give 1
    // week and 45 days give 1 month. 364 days give 12 months, since a year starts at 365 days.
    const double days = std::floor(amount / kSecondsPerDay);
    if (days >= 365) {
        unit = UDAT_REL_UNIT_YEAR;
        amount = std::floor(days / 365);
    } else if (days >= 30) {
        unit = UDAT_REL_UNIT_MONTH;
        amount = std::floor(days / 30);
    } else if (days >= 7) {
        unit = UDAT_REL_UNIT_WEEK;
        amount = std::floor(days / 7);
    } else if (magnitude >= kSecondsPerDay) {
        unit = UDAT_REL_UNIT_DAY;
        amount = days;
    } else if (magnitude >= 3600) {
        unit = UDAT_REL_UNIT_HOUR;
        amount = std::floor(amount / 3600);
    } else if (magnitude >= 60) {
        unit = UDAT_REL_UNIT_MINUTE;
        amount = std::floor(amount / 60);
    }
    // ICU expects negative offsets for the past, while `seconds` is positive there, so the sign is
    // turned round.
    const double offset = seconds > 0 ? -amount : amount;
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale(localeName_.toUtf8().constData()), nullptr,
                                             UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    if (U_SUCCESS(status)) {
        formatter.format(offset, unit, text, status);
    }
    if (U_FAILURE(status)) {
        return QStringLiteral("Generated ") + mediumDate(generatedAt);
    }
    return QStringLiteral("Generated ") + toQString(text);
}

}  // namespace quorix
