// A stored meeting whose title is megabytes long (a calendar event's, kept whole): the Meetings
// page and both delete confirmations hold one line of it, never the whole.
#include "review_fixture.h"

#include "review/meeting_history_view.h"
#include "review/meeting_summary_view.h"
#include "review/review_buttons.h"
#include "shell/shown_text.h"

#include <QLabel>
#include <QListWidget>

namespace quorix {
namespace {

class MeetingTitleBound : public test::ReviewFixture {};

// The longest text any label of `root` holds.
qsizetype longestLabel(const QWidget& root) {
    qsizetype longest = 0;
    for (const QLabel* label : root.findChildren<QLabel*>()) longest = std::max(longest, label->text().size());
    return longest;
}

TEST_F(MeetingTitleBound, TheListTheDetailAndTheConfirmationsHoldOneLineOfIt) {
    const QString title = QStringLiteral("Board sync ").repeated(300'000);  // 3.3 MB
    auto huge = meeting(title, 0, 600);
    // The confirmations carry the title's first line between their own words.
    const qsizetype bound = kShownLineLength + 100;

    MeetingHistoryView page(review);
    page.resize(1000, 650);
    page.show();
    page.select(huge);
    ASSERT_TRUE(test::waitUntil([&] { return page.detail() != nullptr && page.detail()->isVisible(); }));
    ASSERT_EQ(page.list()->count(), 1);
    EXPECT_LE(page.list()->item(0)->text().size(), kShownLineLength + 1);
    EXPECT_LE(longestLabel(page), bound);

    page.confirmDeletion(huge);
    ASSERT_NE(page.alert(), nullptr);
    EXPECT_TRUE(page.alert()->text().startsWith(QStringLiteral("Delete Board sync Board sync")));
    EXPECT_LE(page.alert()->text().size(), bound);
    EXPECT_LE(longestLabel(*page.alert()), bound);
    page.alert()->reject();

    MeetingSummaryView* detail = page.detail();
    detail->deleteButton()->click();
    ASSERT_NE(detail->alert(), nullptr);
    EXPECT_TRUE(detail->alert()->text().startsWith(QStringLiteral("Delete \"Board sync Board sync")));
    EXPECT_LE(detail->alert()->text().size(), bound);
    detail->alert()->reject();
}

}  // namespace
}  // namespace quorix
