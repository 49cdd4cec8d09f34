// The "Tag Speaker" sheet's candidate list: as tall as its rows up to its limit, with a scroll bar
// only when a row lies past it.
#include "review_fixture.h"

#include "review/meeting_summary_view.h"
#include "review/speaker_tag_sheet.h"

#include <QScrollArea>
#include <QScrollBar>

namespace quorix {
namespace {

constexpr int kListLimit = 200;

class CandidateListScroll : public test::ReviewFixture {
protected:
    void addPeople(int count) {
        for (int i = 0; i < count; ++i) context->insert(Speaker::create(QStringLiteral("Colleague %1").arg(++people), false));
        ASSERT_TRUE(context->save().has_value());
    }

    int people = 0;
};

struct ListState {
    bool barShown = false;
    bool everyRowWhole = false;
    bool fitsUnderLimit = false;
};

// The sheet for a statement, over the voice library as it is now: whether its list shows a scroll
// bar, whether every row lies whole in view, and whether its rows need no more than the limit.
ListState openSheet(MeetingSummaryView& page, const std::shared_ptr<Transcript>& spoken) {
    page.beginTagging(spoken);
    SpeakerTagSheet* sheet = page.tagSheet();
    if (sheet == nullptr || !test::waitUntil([&] { return sheet->isVisible(); })) return {};
    for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents();
    auto* area = sheet->findChild<QScrollArea*>();
    ListState state;
    state.barShown = area->verticalScrollBar()->isVisible();
    state.fitsUnderLimit = area->widget()->sizeHint().height() + 2 * area->frameWidth() <= kListLimit;
    state.everyRowWhole = true;
    for (auto* row : sheet->findChildren<QWidget*>(QStringLiteral("candidate"))) {
        const QPoint top = row->mapTo(area->viewport(), QPoint(0, 0));
        if (top.y() < 0 || top.y() + row->height() > area->viewport()->height()) state.everyRowWhole = false;
    }
    return state;
}

// One row, three rows, the most rows that fit under the limit, and one more than that.
TEST_F(CandidateListScroll, TheListScrollsOnlyWhenARowLiesPastItsLimit) {
    auto shown = meeting(QStringLiteral("Weekly"), 0, 600);
    auto spoken = statement(shown, QStringLiteral("hello"), 2, 4);
    MeetingSummaryView page(shown, review);
    QList<int> fittingCounts;
    int overCount = 0;
    for (int count = 1; overCount == 0 && count < 40; ++count) {
        addPeople(1);
        const ListState state = openSheet(page, spoken);
        if (state.fitsUnderLimit) {
            fittingCounts << count;
            EXPECT_FALSE(state.barShown) << count << " rows fit, yet the list shows a scroll bar";
            EXPECT_TRUE(state.everyRowWhole) << count << " rows";
        } else {
            overCount = count;
            EXPECT_TRUE(state.barShown) << count << " rows are more than fit, yet the list does not scroll";
        }
    }
    EXPECT_TRUE(fittingCounts.contains(1) && fittingCounts.contains(3));
    ASSERT_GT(overCount, 3);
    EXPECT_EQ(fittingCounts.last(), overCount - 1);
}

}  // namespace
}  // namespace quorix
