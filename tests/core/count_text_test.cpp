/*
 * Checks that a count is joined to the right noun form: only 1 takes the singular, and 0 takes the
 * plural. The caller supplies both forms, so irregular nouns such as person and people need no
 * rule of their own.
 */
#include "core/count_text.h"

#include <QList>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

TEST(CountText, TakesTheSingularForOneAndThePluralOtherwise) {
    struct Case {
        qint64 count;
        const char* singular;
        const char* plural;
        QString shown;
    };
    // 11 guards against choosing the form by the last digit.
    const QList<Case> cases{
        {0, "meeting", "meetings", "0 meetings"}, {1, "meeting", "meetings", "1 meeting"},
        {2, "meeting", "meetings", "2 meetings"}, {1, "person", "people", "1 person"},
        {3, "person", "people", "3 people"},      {11, "result", "results", "11 results"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countText(c.count, QString::fromUtf8(c.singular), QString::fromUtf8(c.plural)), c.shown) << c.count;
    }
}

}  // namespace
}  // namespace quorix::test
