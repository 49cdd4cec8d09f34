// The Meetings page on a real store.
#include "review_fixture.h"

#include "model/meeting_summary.h"
#include "review/meeting_history_view.h"
#include "review/meeting_summary_view.h"
#include "review/merge_picker_view.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_text_field.h"
#include "support/message_capture.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSplitter>

#include <algorithm>

namespace quorix {
namespace {

using test::reviewAt;

// The tests drive the page through its public calls and read back the rows, the selection, the
// alert and the error text. Changes made elsewhere go through a second context, after which a test
// has to let the event loop run before the rows follow.
class MeetingHistoryTest : public test::ReviewFixture {
protected:
    // Reads the rows as they are listed, after filtering and sorting, so one comparison checks
    // both which meetings show and in what order.
    QStringList listedTitles(const MeetingHistoryView& page) const {
        QStringList titles;
        for (int i = 0; i < page.list()->count(); ++i) titles << page.list()->item(i)->text();
        return titles;
    }
    // Finds the button by its text and returns right after the click, because the alert may close
    // as a result and its buttons should not be walked any further. A missing button fails the
    // test instead of passing unnoticed.
    void pressAlertButton(QMessageBox* alert, const QString& text) {
        ASSERT_NE(alert, nullptr);
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        FAIL() << "no button " << text.toStdString();
    }
};

TEST_F(MeetingHistoryTest, ListsNewestFirstAndFollowsSavesOfOtherContexts) {
    meeting("Older", 0, 600);
    meeting("Newer", 3600, 4200);
    MeetingHistoryView page(review);
    // The order comes from the start times and not from the order of insertion: the meeting at
    // 3600 s was stored second and is listed first.
    EXPECT_EQ(listedTitles(page), QStringList({"Newer", "Older"}));
    EXPECT_EQ(page.detail(), nullptr) << "the empty state shows until a meeting is selected";

    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    // A start at 7000 s is later than both others, so the row has to go in at the top and not at
    // the end.
    auto made = Meeting::create(QStringLiteral("From elsewhere"), reviewAt(7000), MeetingType::conversation);
    (*other)->insert(made);
    ASSERT_TRUE((*other)->save().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return listedTitles(page).size() == 3; }));
    EXPECT_EQ(listedTitles(page).front(), QStringLiteral("From elsewhere"));
}

// Beside an empty detail pane the list pane widens (up to its widest) until the rows show their
// whole titles next to their dates; a title that cannot fit even then still ends in an ellipsis.
TEST_F(MeetingHistoryTest, TheListWidensForWholeTitlesAndTheUsersDividerStays) {
    const QStringList titles{QStringLiteral("Ana Lima and Ben Okafor"), QStringLiteral("Cleo Park and Dev Patel"),
                             QStringLiteral("Standup")};
    for (int i = 0; i < titles.size(); ++i) meeting(titles[i], i * 3600, i * 3600 + 600);
    MeetingHistoryView page(review);
    page.resize(1200, 760);
    page.show();
    const QFontMetrics title(QxTheme::font(QxFont::subheading));
    const QFontMetrics caption(QxTheme::font(QxFont::caption));
    const auto meetings = page.filteredMeetings();
    // An empty result would let the checks over the meetings below pass without testing anything,
    // so the number is fixed first.
    ASSERT_EQ(meetings.size(), 3u);
    // A row: 12 of padding, the title, 8 of space, the date, 12 of padding.
    const auto needed = [&](const Meeting& shown) {
        // The date is formatted with the same settings the page was given, so the measured text
        // matches the one in the row. Padding and space come to 12 + 8 + 12 = 32 pixels on top of
        // the two texts.
        const QString date = formatDate(shown.startTime(), DateParts::dateAndTime, review.dates);
        return 12 + title.horizontalAdvance(shown.title()) + 8 + caption.horizontalAdvance(date) + 12;
    };
    test::waitUntil([&] {
        // The pane may take a few turns of the event loop to widen. The wait itself is not
        // checked; the loop below it names the title that does not fit.
        return std::ranges::all_of(meetings, [&](const auto& shown) { return page.list()->viewport()->width() >= needed(*shown); });
    });
    for (const auto& shown : meetings) {
        EXPECT_GE(page.list()->viewport()->width(), needed(*shown)) << shown->title().toStdString() << " is cut";
    }
    QWidget* pane = page.list()->parentWidget();
    EXPECT_LE(pane->width(), 400);
    EXPECT_GE(pane->width(), 300);

    // Once the user has moved the divider, a longer title does not move it back.
    auto* split = qobject_cast<QSplitter*>(pane->parentWidget());
    ASSERT_NE(split, nullptr);
    // 320 lies between the pane's limits of 300 and 400, so the splitter can take it exactly and
    // the width afterwards is known.
    const int chosen = 320;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), split->handle(1)->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(split->handle(1), &press);
    // The divider follows the distance dragged from the press at x = 2. With a pane of 380 pixels
    // the target is 2 + 320 - 380 = -58, which is 60 to the left and leaves 320.
    const QPointF to(2 + chosen - pane->width(), 2);
    // A move event names no button as its cause and lists the left one as held down; without the
    // held button the splitter handle would not treat the move as a drag.
    QMouseEvent move(QEvent::MouseMove, to, split->handle(1)->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(split->handle(1), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, split->handle(1)->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(split->handle(1), &release);
    test::waitUntil([&] { return pane->width() == chosen; });
    const int moved = pane->width();
    // The rest of the test means something only if the drag took effect, so it stops here
    // otherwise.
    ASSERT_EQ(moved, chosen) << "the drag moved the divider";
    // This title needs far more room than 320 pixels, so a list that still fitted itself to its
    // titles would widen now.
    meeting(QStringLiteral("A much longer title for the planning session of the third quarter"), 4 * 3600, 4 * 3600 + 600);
    // The update that lists it fits the pane in the same turn.
    ASSERT_TRUE(test::waitUntil([&] { return page.list()->count() == 4; }));
    EXPECT_EQ(pane->width(), moved);
}

// With no meeting stored the page says where meetings come from; once one is stored it asks for a
// choice. The list's filter is the kit's text field.
TEST_F(MeetingHistoryTest, AnEmptyStoreSaysWhereMeetingsComeFrom) {
    MeetingHistoryView page(review);
    page.resize(900, 600);
    page.show();
    // The labels are looked up anew on each call, since the text beside the list changes once a
    // meeting is stored.
    const auto shownTexts = [&page] {
        QStringList texts;
        for (const QxLabel* label : page.findChildren<QxLabel*>()) {
            if (label->isVisibleTo(&page)) texts << label->text();
        }
        return texts;
    };
    const QString hint = QStringLiteral("Meetings appear here when Quorix detects a call or a conversation, or when you "
                                        "press Start conversation in Settings \u2192 Recording.");
    EXPECT_TRUE(shownTexts().contains(QStringLiteral("No meetings yet")));
    EXPECT_TRUE(shownTexts().contains(hint));

    meeting("First", 0, 600);
    ASSERT_TRUE(test::waitUntil([&] { return page.list()->count() == 1; }));
    EXPECT_TRUE(shownTexts().contains(QStringLiteral("Select a meeting")));
    EXPECT_FALSE(shownTexts().contains(hint));
    EXPECT_FALSE(shownTexts().contains(QStringLiteral("No meetings yet")));

    // The lookup by the base class finds any kind of line edit; the cast at the end then tells
    // whether it is the kit's own.
    const auto* filter = page.findChild<QLineEdit*>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->placeholderText(), QStringLiteral("Filter this list"));
    EXPECT_NE(qobject_cast<const QxTextField*>(filter), nullptr) << "the filter is a plain line edit";
}

// Saves elsewhere update the rows in place: the list keeps its scroll position, its rows and the
// selected meeting's page.
TEST_F(MeetingHistoryTest, SavesElsewhereKeepTheScrollPositionAndTheRows) {
    // Meetings start 100 s apart and are listed newest first, so row r shows "Meeting 188 - r":
    // row 0 is number 188 and row 120 is number 68, the one renamed below. One save stores them
    // before the page is built.
    for (int i = 0; i < 189; ++i) {
        auto made = Meeting::create(QStringLiteral("Meeting %1").arg(i), reviewAt(100.0 * i), MeetingType::conversation);
        made->setProcessingStatusRaw(QStringLiteral("ready"));
        context->insert(made);
    }
    ASSERT_TRUE(context->save().has_value());
    MeetingHistoryView page(review);
    page.resize(900, 600);
    page.show();
    page.list()->setCurrentRow(0);
    ASSERT_NE(page.detail(), nullptr);
    MeetingSummaryView* detail = page.detail();
    QScrollBar* bar = page.list()->verticalScrollBar();
    // The bar has to reach beyond 94, or setValue(94) would be cut to the maximum and the later
    // comparison would fail for the wrong reason.
    ASSERT_GT(bar->maximum(), 94);
    bar->setValue(94);
    test::settle();
    // The items are kept as pointers, one at the top and one deep in the list. A list that was
    // cleared and filled again would show the same titles in new items.
    QListWidgetItem* firstRow = page.list()->item(0);
    QListWidgetItem* deepRow = page.list()->item(120);

    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    const struct Step {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"a speaker saved", [&] { (*other)->insert(Speaker::create(QStringLiteral("Ana"), false)); }},
        {"a meeting renamed",
         [&] {
             // The meeting is fetched through the other context, so the rename is made on that
             // context's object and the page learns of it from the save.
             auto renamed = (*other)->fetch(FetchDescriptor<Meeting>(Meeting::Fields::title == QStringLiteral("Meeting 68")));
             ASSERT_TRUE(renamed.has_value());
             ASSERT_EQ(renamed->size(), 1u);
             renamed->front()->setTitle(QStringLiteral("Renamed"));
         }},
    };
    for (const Step& step : steps) {
        // Holds the number of rows before the change; neither step adds or removes a meeting, so
        // it has to be the same afterwards.
        const int loads = listedTitles(page).size();
        step.change();
        ASSERT_TRUE((*other)->save().has_value());
        test::settle();
        EXPECT_EQ(bar->value(), 94) << step.name;
        EXPECT_EQ(page.list()->item(0), firstRow) << step.name;
        EXPECT_EQ(page.list()->item(120), deepRow) << step.name;
        EXPECT_EQ(page.list()->currentItem(), firstRow) << step.name;
        EXPECT_EQ(page.detail(), detail) << step.name;
        EXPECT_EQ(listedTitles(page).size(), loads) << step.name;
    }
    // A rename leaves the start time alone, so the meeting keeps its row and the existing item
    // takes the new text.
    EXPECT_EQ(page.list()->item(120)->text(), QStringLiteral("Renamed"));
}

TEST_F(MeetingHistoryTest, FiltersByTitleAttendeeOrSummaryIgnoringCase) {
    auto withSummary = meeting("Budget", 0, 600);
    // The three spaces inside the summary are there for the filter made of three spaces, which has
    // to find this meeting and no other.
    auto summary = MeetingSummary::create(QStringLiteral("We talked   about hiring."), {}, {}, QStringLiteral("claude"),
                                          QStringLiteral("m"), withSummary);
    context->insert(summary);
    ASSERT_TRUE(context->save().has_value());
    meeting("Standup", 1000, 1600, {"Ana Lima", "Ben"});
    meeting("Caf\u00e9 chat", 2000, 2600);
    MeetingHistoryView page(review);
    struct Case {
        const char* filter;
        QStringList shown;
    };
    // The filter is not trimmed: three spaces are searched for as they stand, while an empty
    // filter lists the meetings newest first. Case is ignored for accented letters too, but the
    // accent itself counts, so "cafe" does not find the title with the accent.
    const Case cases[] = {
        {"", {"Caf\u00e9 chat", "Standup", "Budget"}},
        {"LIMA", {"Standup"}},
        {"hiring", {"Budget"}},
        {"   ", {"Budget"}},
        {"CAF\u00c9", {"Caf\u00e9 chat"}},
        {"cafe", {}},
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        page.setSearchText(QString::fromUtf8(c.filter));
        EXPECT_EQ(listedTitles(page), c.shown) << "filter '" << c.filter << "'";
    }
}

TEST_F(MeetingHistoryTest, TheSecondLineTellsSummaryStatusOrType) {
    struct Case {
        const char* status;
        const char* type;
        const char* line;
    };
    // An empty status reads as Recording whatever the type is. With "ready" or "refining" the line
    // falls back to the type, where an empty one gives Conversation.
    const Case cases[] = {
        {"refining", "virtual", "Virtual Meeting"}, {"ready", "", "Conversation"}, {"", "virtual", "Recording"},
        {"recording", "phoneCall", "Recording"},    {"processing", "", "Processing"},
    };
    for (const Case& c : cases) {
        // These meetings are neither inserted nor saved, as secondLine() works from the meeting it
        // is handed. None has a summary, so the line comes from status and type.
        auto made = Meeting::create(QStringLiteral("m"), reviewAt(0), MeetingType::conversation);
        made->setProcessingStatusRaw(QString::fromUtf8(c.status));
        made->setMeetingTypeRaw(QString::fromUtf8(c.type));
        EXPECT_EQ(MeetingHistoryView::secondLine(*made), QString::fromUtf8(c.line)) << c.status << "/" << c.type;
    }
}

// A title or a summary of any length (a calendar's title, a model's summary) gives a row of one
// line's length: the title and the summary's first line, cut with "…".
TEST_F(MeetingHistoryTest, ARowShowsTitleAndSummaryUpToOneLinesLength) {
    // 19 characters times 50,000 make a title of 950,000, and the summary's first line below is 24
    // * 40,000 = 960,000 characters long, so both are far over the length of a row.
    const QString title = QStringLiteral("Quarterly planning ").repeated(50'000);
    auto made = meeting(title, 0, 600);
    const QString firstLine = QStringLiteral("We talked about hiring. ").repeated(40'000);
    context->insert(MeetingSummary::create(firstLine + QStringLiteral("\nSecond line"), {}, {}, QStringLiteral("claude"),
                                           QStringLiteral("m"), made));
    ASSERT_TRUE(context->save().has_value());
    MeetingHistoryView page(review);
    ASSERT_EQ(page.list()->count(), 1);
    const QString listed = page.list()->item(0)->text();
    // 200 characters of the text and the ellipsis make 201. chopped(1) takes the ellipsis off
    // again, and what remains has to be the unchanged beginning of the title.
    EXPECT_EQ(listed.size(), 201);
    EXPECT_TRUE(title.startsWith(listed.chopped(1)));
    const QString line = MeetingHistoryView::secondLine(*made);
    EXPECT_EQ(line.size(), 201);
    EXPECT_TRUE(firstLine.startsWith(line.chopped(1)));
}

TEST_F(MeetingHistoryTest, ConsolidationWindowsEndNowAndStartByScope) {
    using Scope = MeetingHistoryView::ConsolidateScope;
    const QDateTime now = reviewAt(7200);
    struct Case {
        Scope scope;
        const char* label;
        const char* tag;
        qint64 secondsBack;
    };
    // A day is 24 * 3600 = 86,400 s; seven days are 604,800 and thirty are 2,592,000. These
    // windows reach back an exact length of time and do not start at midnight.
    const Case cases[] = {{Scope::last24h, "Last 24 hours", "24h", 86'400},
                          {Scope::last7days, "Last 7 days", "7d", 604'800},
                          {Scope::last30days, "Last 30 days", "30d", 2'592'000}};
    for (const Case& c : cases) {
        EXPECT_EQ(MeetingHistoryView::label(c.scope), QString::fromUtf8(c.label));
        EXPECT_EQ(MeetingHistoryView::logTag(c.scope), QString::fromUtf8(c.tag));
        EXPECT_EQ(MeetingHistoryView::windowStart(c.scope, now), now.addSecs(-c.secondsBack)) << c.tag;
    }
    // Today is the exception: it starts at midnight in local time, so its length depends on the
    // hour. The start is converted to local time before the comparison, whatever zone it is kept
    // in.
    EXPECT_EQ(MeetingHistoryView::windowStart(Scope::today, now).toLocalTime().time(), QTime(0, 0));
    EXPECT_LE(MeetingHistoryView::windowStart(Scope::today, now), now);
    // The window for all time starts before year 2, far earlier than any recorded meeting could.
    EXPECT_LT(MeetingHistoryView::windowStart(Scope::allTime, now).date().year(), 2);

    // Two fragments of one calendar event are folded by a run over the last 24 hours.
    auto first = meeting("Sync", 0, 600);
    auto second = meeting("Sync", 700, 1200);
    // The two fragments carry the same event id and lie 100 s apart, the first ending at 600 s and
    // the second starting at 700 s.
    for (const auto& fragment : {first, second}) fragment->setCalendarEventID(QStringLiteral("event-1"));
    ASSERT_TRUE(context->save().has_value());
    MeetingHistoryView page(review);
    // The capture has to exist before the run, or the message would be gone by the time it is
    // looked for.
    test::MessageCapture log;
    page.runConsolidation(Scope::last24h);
    // The list is checked right after the call, so the run itself brings it up to date. Of the two
    // fragments one remains, and the log counts the one that was absorbed into it.
    EXPECT_EQ(listedTitles(page), QStringList({"Sync"}));
    EXPECT_TRUE(log.contains(QStringLiteral("Manual consolidate (24h): absorbed 1 fragments")));
}

TEST_F(MeetingHistoryTest, MergingThroughThePickerSelectsTheTargetAndAsksForItsSummary) {
    storeKey("claude", "sk-test");
    server.enqueue(test::ScriptedReply::claudeToolUse(
        "finalize_summary", nlohmann::ordered_json::parse(R"({"summary": "Merged.", "keyDecisions": [],
                                                              "actionItems": [], "followUpTopics": []})")));
    auto target = meeting("Target", 0, 600);
    auto a = meeting("Part A", 1000, 1600);
    auto b = meeting("Part B", 2000, 2600);
    statement(a, QStringLiteral("hello"), 1001, 1003);
    statement(b, QStringLiteral("world"), 2001, 2003);
    MeetingHistoryView page(review);
    // The selected meeting is one of those about to be merged away, so the selection cannot stay
    // where it is and has to move to the target.
    page.select(b);
    page.beginMerge(target);
    MergePickerView* picker = page.mergePicker();
    ASSERT_NE(picker, nullptr);
    // The target is not offered as a part of itself, which leaves two of the three stored meetings
    // to choose from.
    EXPECT_EQ(picker->rowTexts().size(), 2);
    picker->toggle(a->id());
    picker->toggle(b->id());
    EXPECT_EQ(picker->mergeButton()->text(), QStringLiteral("Merge 2 Conversations"));
    picker->mergeButton()->click();

    // Selection and list are right as soon as the click returns. The picker's closing and the
    // summary come later through the event loop, so those are waited for.
    EXPECT_EQ(page.selectedMeeting(), target);
    EXPECT_EQ(listedTitles(page), QStringList({"Target"}));
    ASSERT_TRUE(test::waitUntil([&] { return page.mergePicker() == nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return target->summary() != nullptr; }));
    // Two parts were merged, but the summary is asked for once, for the combined meeting.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(target->summary()->summaryText(), QStringLiteral("Merged."));
    // The target had no statements of its own: one from each part makes two.
    EXPECT_EQ(target->transcripts().size(), 2u);
}

TEST_F(MeetingHistoryTest, DeletingAsksFirstEndsARecordingMeetingAndShowsAFailure) {
    auto kept = meeting("Kept", 0, 600);
    auto doomed = meeting("Doomed", 1000, 1600);
    MeetingHistoryView page(review);
    page.select(doomed);
    ASSERT_NE(page.detail(), nullptr);

    page.confirmDeletion(doomed);
    EXPECT_EQ(page.alert()->text(),
              QStringLiteral("Delete Doomed, its summary, and its transcripts? This cannot be undone."));
    // Cancelling closes the question and leaves both meetings listed, so the next part starts from
    // the same store.
    pressAlertButton(page.alert(), QStringLiteral("Cancel"));
    EXPECT_EQ(listedTitles(page).size(), 2);

    // A failed save: the message shows and the selection stays cleared.
    context->failNextSavesForTesting(1, QStringLiteral("disk full"));
    page.confirmDeletion(doomed);
    pressAlertButton(page.alert(), QStringLiteral("Delete"));
    // The selection is cleared even though the save failed and the meeting is still stored; the
    // error message is what tells the user that it was not deleted.
    EXPECT_EQ(page.selectedMeeting(), nullptr);
    EXPECT_EQ(page.errorMessage(), QStringLiteral("Failed to delete meeting: save failed: disk full"));

    // The failing save has been used up, so this direct call, which asks no question, succeeds and
    // clears the earlier message.
    page.deleteMeeting(doomed);
    EXPECT_EQ(page.errorMessage(), std::nullopt);
    EXPECT_EQ(listedTitles(page), QStringList({"Kept"}));
    ASSERT_FALSE(ended.isEmpty());
    // back() takes the latest entry, so the check fits the successful deletion whatever the failed
    // attempt recorded before it.
    EXPECT_EQ(ended.back(), doomed->id());
    EXPECT_TRUE(endedWhileStored.back()) << "the recording must end before its meeting is deleted";
    Q_UNUSED(kept);
}

TEST_F(MeetingHistoryTest, TheDetailPagesDeleteClosesItAndReportsIntoTheList) {
    auto doomed = meeting("Doomed", 1000, 1600);
    MeetingHistoryView page(review);
    page.select(doomed);
    MeetingSummaryView* detail = page.detail();
    ASSERT_NE(detail, nullptr);
    context->failNextSavesForTesting(1, QStringLiteral("locked"));
    // The delete is called on the detail page, but its failure shows as the error of the list page
    // around it, which stays open while the detail goes away.
    detail->deleteMeeting();
    EXPECT_EQ(page.selectedMeeting(), nullptr);
    EXPECT_EQ(page.errorMessage(), QStringLiteral("Failed to delete meeting: save failed: locked"));
    // The detail page is the one running the call, so its closing is waited for and not expected
    // at once. The pointer to it is not used after this.
    ASSERT_TRUE(test::waitUntil([&] { return page.detail() == nullptr; }));
}

}  // namespace
}  // namespace quorix
