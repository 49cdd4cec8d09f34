/*
 * Pins the rules that decide whether a meeting's summary is worth putting in a digest and whether
 * a stored digest is out of date. The cases sit on the edges of each rule: length limits, letter
 * case, leading spaces, equal timestamps and repeated ids.
 */
#include "intelligence/digest_rules.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(DigestEligibility, SummaryTextMustHaveContent) {
    const QString opening = QStringLiteral("No meaningful content ");  // 22 characters
    struct Case {
        QString text;
        bool eligible;
    };
    // A text that starts with one of the placeholder phrases, after leading whitespace and in any
    // letter case, is refused while it is shorter than 160 characters. The same phrase later in
    // the text does no harm. The last row holds 22 + 2 * 137 = 296 QChars but must still be
    // refused, so the limit cannot be checked with QString::size().
    const Case cases[] = {
        {"We shipped it.", true},
        {"", false},
        {" \n\t ", false},
        {"No meaningful content was discussed.", false},
        {"NO Meaningful CONTENT", false},
        {"\n   nothing to summarize here", false},
        {"There was nothing to summarize at first, then we planned.", true},
        {"no summary available", false},
        {"No substantive content", false},
        {"no meaningful conversation", false},
        {"No substantive discussion took place", false},
        {"no discernible speech", false},
        {opening + QString(137, QLatin1Char('x')), false},  // 159 characters
        {opening + QString(138, QLatin1Char('x')), true},   // 160 characters
        {opening + QStringLiteral("e\u0301").repeated(137), false},  // 159 user-perceived characters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(summaryTextHasContent(c.text), c.eligible) << c.text.toStdString();
    }
}

TEST(DigestEligibility, RecoveredSessionTitlesAreMatchedExactly) {
    // Unlike the phrases above, letter case and leading space count here.
    EXPECT_TRUE(isRecoveredSessionTitle("Recovered session 3"));
    EXPECT_FALSE(isRecoveredSessionTitle("recovered session 3"));
    EXPECT_FALSE(isRecoveredSessionTitle(" Recovered session"));
}

TEST(DigestStaleness, InputsMustMatchAndSummariesMustBeOlder) {
    const QDateTime generated(QDate(2025, 3, 14), QTime(18, 0), Qt::UTC);
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    struct Case {
        const char* name;
        QList<StalenessMeeting> meetings;
        bool stale;
    };
    const Case cases[] = {
        {"same set, older summaries", {{b, generated.addSecs(-60)}, {a, generated}}, false},
        {"one more meeting", {{a, generated}, {b, generated}, {c, generated}}, true},
        {"one fewer", {{a, generated}}, true},
        {"a newer summary", {{a, generated}, {b, generated.addMSecs(1)}}, true},
        {"a meeting without a summary is passed over", {{a, std::nullopt}, {b, generated}}, false},
    };
    for (const Case& t : cases) {
        // The digest's ids are compared as a set: {a, b, a} equals {b, a}. A summary dated exactly
        // at generation is not newer, but one millisecond later is. A meeting with no summary
        // skips only the date check; its id still counts, or the last case would look like one
        // meeting fewer.
        EXPECT_EQ(isDigestStale({a, b, a}, generated, t.meetings), t.stale) << t.name;
    }
}

}  // namespace
}  // namespace quorix
