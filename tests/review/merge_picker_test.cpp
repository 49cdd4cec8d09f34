// The merge picker as a widget.
#include "review_fixture.h"

#include "review/merge_picker_view.h"
#include "shell/qx_button.h"

namespace quorix {
namespace {

class MergePickerTest : public test::ReviewFixture {};

// Time zero shows as 9:00 AM, so a meeting at 1000 seconds reads 9:16 AM and one at 2000 reads
// 9:33 AM. Minutes round down: 59 seconds give 0m. Second has no end and so shows no duration.
TEST_F(MergePickerTest, TicksCountAndComeBackInListOrder) {
    auto target = meeting("Target", 0, 600);
    auto first = meeting("First", 1000, 1059);
    auto second = meeting("Second", 2000);
    auto third = meeting("Third", 3000, 3000 + 45 * 60);
    std::vector<std::vector<std::shared_ptr<Meeting>>> merged;
    int cancels = 0;
    MergePickerView picker(target, {first, second, third}, [&](auto chosen) { merged.push_back(chosen); },
                           [&] { ++cancels; }, review.dates);

    QStringList rows = picker.rowTexts();
    // The formatted time can hold a narrow no-break space (U+202F) before AM; a plain space lets
    // the rows compare with ordinary literals.
    for (QString& row : rows) row.replace(QChar(0x202f), QChar(' '));
    EXPECT_EQ(rows, QStringList({"First | Mar 2, 2026, 9:16 AM  \u00b7 0m", "Second | Mar 2, 2026, 9:33 AM",
                                 "Third | Mar 2, 2026, 9:50 AM  \u00b7 45m"}));
    struct Step {
        std::shared_ptr<Meeting> toggled;
        const char* label;
        bool enabled;
    };
    // The null entry checks the state before a tick. The counts then run 0, 1, 2, 3, 2, since
    // toggling Second again unticks it; one is the singular label and zero disables the button.
    const Step steps[] = {{nullptr, "Merge 0 Conversations", false},
                          {third, "Merge 1 Conversation", true},
                          {first, "Merge 2 Conversations", true},
                          {second, "Merge 3 Conversations", true},
                          {second, "Merge 2 Conversations", true}};
    for (const Step& step : steps) {
        if (step.toggled) picker.toggle(step.toggled->id());
        EXPECT_EQ(picker.mergeButton()->text(), QString::fromUtf8(step.label));
        EXPECT_EQ(picker.mergeButton()->isEnabled(), step.enabled) << step.label;
    }
    picker.mergeButton()->click();
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.front(), (std::vector<std::shared_ptr<Meeting>>{first, third})) << "list order, not tick order";

    // A ticked meeting that leaves the list still counts but is not handed back.
    picker.setMeetings({first, second});
    // Third is still ticked though no longer listed, so the label says 2 while the merge returns
    // First alone.
    EXPECT_EQ(picker.mergeButton()->text(), QStringLiteral("Merge 2 Conversations"));
    picker.mergeButton()->click();
    EXPECT_EQ(merged.back(), (std::vector<std::shared_ptr<Meeting>>{first}));

    picker.cancelButton()->click();
    picker.show();
    picker.close();  // any other dismissal cancels too
    // One cancel comes from the button and one from closing; the two merge clicks above added
    // none.
    EXPECT_EQ(cancels, 2);
}

}  // namespace
}  // namespace quorix
