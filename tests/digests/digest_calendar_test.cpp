#include "digests/digest_calendar.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

QDateTime utc(int month, int day, int hour = 0, int minute = 0) {
    return QDateTime(QDate(2025, month, day), QTime(hour, minute), Qt::UTC);
}

struct RangeCase {
    const char* name;
    const char* locale;
    const char* zone;
    DigestKind kind;
    QDateTime anchor;
    DateRange range;
    QString label;
};

// Friday 14 March 2025; the US week starts on Sunday, the German one on Monday.
TEST(DigestCalendar, RangesFollowTheLocalesWeekAndTheTimeZonesDays) {
    const QList<RangeCase> cases{
        {"US day", "en_US", "UTC", DigestKind::day, utc(3, 14, 16), {utc(3, 14), utc(3, 15)}, "Mar 14, 2025"},
        {"US week", "en_US", "UTC", DigestKind::week, utc(3, 14, 16), {utc(3, 9), utc(3, 16)},
         QStringLiteral("Mar 9 \u2013 Mar 15")},
        {"US week from its first instant", "en_US", "UTC", DigestKind::week, utc(3, 9), {utc(3, 9), utc(3, 16)},
         QStringLiteral("Mar 9 \u2013 Mar 15")},
        {"German week", "de_DE", "UTC", DigestKind::week, utc(3, 14, 16), {utc(3, 10), utc(3, 17)},
         QStringLiteral("10. M\u00e4rz \u2013 16. M\u00e4rz")},
        {"German day", "de_DE", "UTC", DigestKind::day, utc(3, 14, 16), {utc(3, 14), utc(3, 15)},
         QStringLiteral("14.03.2025")},
        {"a week across the year's end", "en_GB", "UTC", DigestKind::week, QDateTime(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC),
         {QDateTime(QDate(2024, 12, 30), QTime(0, 0), Qt::UTC), QDateTime(QDate(2025, 1, 6), QTime(0, 0), Qt::UTC)},
         QStringLiteral("30 Dec \u2013 5 Jan")},
        // Clocks go forward in Berlin on 30 March: that day lasts 23 hours.
        {"a short day", "de_DE", "Europe/Berlin", DigestKind::day, utc(3, 30, 12), {utc(3, 29, 23), utc(3, 30, 22)},
         QStringLiteral("30.03.2025")},
        {"a day that starts the day before in UTC", "en_US", "America/Los_Angeles", DigestKind::day, utc(3, 14, 3),
         {utc(3, 13, 7), utc(3, 14, 7)}, "Mar 13, 2025"},
    };
    for (const RangeCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const DigestCalendar calendar(testCase.locale, testCase.zone);
        const DateRange range = calendar.range(testCase.kind, testCase.anchor);
        EXPECT_EQ(range.start, testCase.range.start) << range.start.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(range.end, testCase.range.end) << range.end.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(calendar.rangeLabel(testCase.kind, range), testCase.label);
    }
}

TEST(DigestCalendar, WithoutCalendarDatesTheRangesHaveFixedLengths) {
    DigestCalendar calendar("en_US", "UTC");
    calendar.failCalendarForTesting();
    EXPECT_EQ(calendar.range(DigestKind::day, utc(3, 14, 16)), (DateRange{utc(3, 14), utc(3, 14).addSecs(86400)}));
    EXPECT_EQ(calendar.range(DigestKind::week, utc(3, 14, 16)), (DateRange{utc(3, 14), utc(3, 14).addSecs(604800)}));
    EXPECT_EQ(calendar.shifted(DigestKind::week, utc(3, 14, 16), 1), utc(3, 14, 16)) << "the anchor stays";
}

TEST(DigestCalendar, MovesByDaysAndWeeksAndKnowsTheCurrentPeriod) {
    const DigestCalendar calendar("en_US", "UTC");
    EXPECT_EQ(calendar.shifted(DigestKind::day, utc(3, 14, 16), -1), utc(3, 13, 16));
    EXPECT_EQ(calendar.shifted(DigestKind::week, utc(3, 14, 16), 1), utc(3, 21, 16));
    EXPECT_EQ(calendar.shifted(DigestKind::day, utc(2, 28, 16), 1), utc(3, 1, 16));
    const QDateTime now = utc(3, 14, 16);
    EXPECT_TRUE(calendar.isCurrentPeriod(DigestKind::day, utc(3, 14, 0, 1), now));
    EXPECT_FALSE(calendar.isCurrentPeriod(DigestKind::day, utc(3, 13, 23, 59), now));
    EXPECT_TRUE(calendar.isCurrentPeriod(DigestKind::week, utc(3, 9), now));
    EXPECT_FALSE(calendar.isCurrentPeriod(DigestKind::week, utc(3, 8, 23, 59), now));
}

struct RelativeCase {
    double secondsAgo;
    const char* text;
};

TEST(DigestCalendar, SaysWhenADigestWasGeneratedInTheLargestWholeUnit) {
    const DigestCalendar calendar("en_US", "UTC");
    const QDateTime now = utc(3, 14, 16);
    const QList<RelativeCase> cases{
        {0, "Generated now"},
        {12, "Generated 12 seconds ago"},
        {59, "Generated 59 seconds ago"},
        {60, "Generated 1 minute ago"},
        {5 * 60 + 30, "Generated 5 minutes ago"},
        {3 * 3600 + 59 * 60, "Generated 3 hours ago"},
        {86400, "Generated yesterday"},
        {3 * 86400 + 3600, "Generated 3 days ago"},
        {6 * 86400 + 86399, "Generated 6 days ago"},
        {8 * 86400, "Generated last week"},
        {20 * 86400, "Generated 2 weeks ago"},
        {40 * 86400, "Generated last month"},
        {100 * 86400, "Generated 3 months ago"},
        {800 * 86400, "Generated 2 years ago"},
    };
    for (const RelativeCase& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(calendar.generatedText(now.addMSecs(static_cast<qint64>(-testCase.secondsAgo * 1000)), now),
                  QString::fromUtf8(testCase.text));
    }
}

TEST(DigestCalendar, EmptyTitlesSayWhetherTheRangeHadAnyMeeting) {
    const DigestCalendar calendar("en_US", "UTC");
    EXPECT_EQ(calendar.emptyTitle(DigestKind::day, false, utc(3, 14, 16)), "No meetings on Mar 14, 2025");
    EXPECT_EQ(calendar.emptyTitle(DigestKind::day, true, utc(3, 14, 16)), "No summarized meetings on Mar 14, 2025");
    EXPECT_EQ(calendar.emptyTitle(DigestKind::week, false, utc(3, 14, 16)), "No meetings this week");
    EXPECT_EQ(calendar.emptyTitle(DigestKind::week, true, utc(3, 14, 16)), "No summarized meetings this week");
}

}  // namespace
}  // namespace quorix
