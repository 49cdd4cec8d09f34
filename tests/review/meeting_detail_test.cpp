// The meeting detail page on a real store: facts, reloads after saves, the calendar connection,
// the summary placeholder driven by the real summarization service.
#include "review_fixture.h"

#include "model/meeting_summary.h"
#include "model/store_notifications.h"
#include "review/meeting_summary_view.h"
#include "review/summary_placeholder.h"
#include "review/transcript_list.h"
#include "review/review_buttons.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_theme.h"
#include "support/laid_out_text.h"

#include <QMessageBox>
#include <QScrollBar>

#include <cstdlib>

namespace quorix {
namespace {

using test::reviewAt;

// Tests here build pages on the fixture's store, clock and scripted server. A store change reaches
// a page through a notification, so a test lets the event loop run first, and where a reload is
// delayed it then moves the clock by hand and calls tick().
class MeetingDetailTest : public test::ReviewFixture {
protected:
    // Saves the user at once, so a page built afterwards finds it in the store. The speaker is
    // returned because a caller looping over several names has to remove it again. The check is an
    // EXPECT since ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<Speaker> currentUser(const QString& name) {
        auto user = Speaker::create(name, true);
        context->insert(user);
        EXPECT_TRUE(context->save().has_value());
        return user;
    }
    // The texts of the page's labels that are on screen.
    static QStringList shownTexts(const MeetingSummaryView& page) {
        QStringList texts;
        for (const QxLabel* label : page.widget()->findChildren<QxLabel*>()) {
            // isVisibleTo() asks whether the label would show if the page's widget did. It
            // therefore works before the window is on screen, and still leaves out labels hidden
            // themselves or inside a hidden container.
            if (label->isVisibleTo(page.widget())) texts << label->text();
        }
        return texts;
    }
    // Where a statement's row sits in the page's viewport (its top, in pixels).
    static int rowTopInView(const MeetingSummaryView& page, QWidget* row) {
        // mapTo() gives the row's place in the scrolled content, which scrolling does not change;
        // subtracting the bar's value turns it into a place in the view. A row at 5000 with the
        // bar at 4990 sits 10 pixels below the top.
        return row->mapTo(page.widget(), QPoint()).y() - page.verticalScrollBar()->value();
    }
    // Saves a minimal summary for the meeting, enough to make a page show tabs in place of the
    // placeholder. A failed ASSERT in here leaves this helper but not the test that called it.
    void summarise(const std::shared_ptr<Meeting>& owner) {
        auto summary = MeetingSummary::create(QStringLiteral("Done."), {}, {}, QStringLiteral("claude"), QStringLiteral("m"), owner);
        context->insert(summary);
        ASSERT_TRUE(context->save().has_value());
    }
};

TEST_F(MeetingDetailTest, FactsFollowTheMeeting) {
    struct Case {
        const char* name;
        std::optional<double> end;
        const char* status;
        const char* type;
        QStringList facts;
        const char* statusText;
    };
    // Minutes are rounded down: 59 s gives "0 min", and 90 * 60 + 59 = 5459 s gives "90 min". A
    // meeting with no end has no duration fact. An empty or unknown type reads as Conversation,
    // and an unknown status such as "paused" reads as Recording even though the meeting has an
    // end.
    const Case cases[] = {
        {"still recording", std::nullopt, "recording", "virtual", {"Mar 2, 2026, 9:00\u202fAM", "Virtual Meeting"}, "Recording"},
        {"59 seconds", 59, "ready", "", {"Mar 2, 2026, 9:00\u202fAM", "0 min", "Conversation"}, ""},
        {"90 min 59 s", 90 * 60 + 59, "processing", "nonsense", {"Mar 2, 2026, 9:00\u202fAM", "90 min", "Conversation"},
         "Identifying speakers & summarizing\u2026"},
        {"an unknown status", 60, "paused", "phoneCall", {"Mar 2, 2026, 9:00\u202fAM", "1 min", "Phone Call"}, "Recording"},
        {"refining", 60, "refining", "", {"Mar 2, 2026, 9:00\u202fAM", "1 min", "Conversation"}, ""},
    };
    for (const Case& c : cases) {
        auto shown = meeting(QString::fromUtf8(c.name), 0, c.end);
        shown->setProcessingStatusRaw(QString::fromUtf8(c.status));
        shown->setMeetingTypeRaw(QString::fromUtf8(c.type));
        MeetingSummaryView page(shown, review);
        QStringList facts = page.factTexts();
        // The date's spacing before AM depends on the ICU version.
        if (!facts.isEmpty()) facts.front().replace(QChar(0x202f), QChar(' '));
        // The expected facts are copied because the cases are const, then get the same space
        // replacement as the page's facts, so either kind of space compares equal. Taking front()
        // needs no check here, as each case lists at least the date.
        QStringList expected = c.facts;
        expected.front().replace(QChar(0x202f), QChar(' '));
        EXPECT_EQ(facts, expected) << c.name;
        EXPECT_EQ(page.statusText(), QString::fromUtf8(c.statusText)) << c.name;
    }
}

TEST_F(MeetingDetailTest, TheCurrentUserJoinsTheAttendeesUnlessListed) {
    struct Case {
        const char* user;
        QStringList stored;
        QStringList shown;
        const char* line;
        const char* pill;  // the fact pill counting them; empty: no pill
    };
    // Names are compared trimmed and without regard to case, so " ana " is the listed Ana and adds
    // nobody, while Cleo is appended after the stored names. A user name of nothing but white
    // space adds no attendee, which leaves both the line and the pill empty.
    const Case cases[] = {
        {" ana ", {"Ana", "Ben"}, {"Ana", "Ben"}, "Attendees: Ana, Ben", "2 attendees"},
        {"Cleo", {"Ana", "Ben"}, {"Ana", "Ben", "Cleo"}, "Attendees: Ana, Ben, Cleo", "3 attendees"},
        {"Cleo", {}, {"Cleo"}, "Attendees: Cleo", "1 attendee"},
        {" \t", {}, {}, "", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The user has to be saved before the page is built, and is removed at the end of the
        // round. Otherwise the next case would start with two current users in the store.
        auto user = currentUser(QString::fromUtf8(c.user));
        auto shown = meeting(QStringLiteral("m%1").arg(index++), 0, 60, c.stored);
        MeetingSummaryView page(shown, review);
        EXPECT_EQ(page.attendeeList(), c.shown) << c.user;
        EXPECT_EQ(page.attendeesLine(), QString::fromUtf8(c.line)) << c.user;
        // The word "attendee" is part of both the singular and the plural pill and of no other
        // fact, so the filter yields either the pill or an empty list.
        const QStringList counts = page.factTexts().filter(QStringLiteral("attendee"));
        // *c.pill reads the first character of the text, which is the terminating zero for an
        // empty string; that case expects no pill at all, not a pill without text.
        EXPECT_EQ(counts, *c.pill ? QStringList{QString::fromUtf8(c.pill)} : QStringList()) << c.user;
        context->remove(user);
        ASSERT_TRUE(context->save().has_value());
    }
}

TEST_F(MeetingDetailTest, ABurstOfSavesReloadsTheStatementsOnceAfterAQuarterSecond) {
    auto shown = meeting("Weekly", 0, 600);
    statement(shown, QStringLiteral("first"), 1, 3);
    MeetingSummaryView page(shown, review);
    page.show();
    TranscriptList* list = page.transcriptList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->hasLoadedTranscripts()) << "without a summary the statements load when the page shows";
    // Showing the page has already loaded the statements, so the later checks count from this
    // number and not from zero.
    const int loads = list->loadCount();

    for (int i = 0; i < 3; ++i) {
        statement(shown, QStringLiteral("late %1").arg(i), 10 + i, 11 + i);
        // The notification has to arrive before the clock moves, so that the delay counts from the
        // moment of this save. With the two steps swapped the page would learn of the save 0.1 s
        // late and the timings below would shift.
        test::settle();  // the did-save notification arrives
        clock->advance(0.1);
        page.tick();
    }
    // The last tick came 0.3 s after the first save, so a delay counted from that save would have
    // run out by now. No reload yet means that a further save starts the wait again.
    EXPECT_EQ(list->loadCount(), loads);
    clock->advance(0.14);
    page.tick();
    EXPECT_EQ(list->loadCount(), loads) << "0.24 s after the last save";
    // The clock now stands 0.1 + 0.14 + 0.02 = 0.26 s after the last save, just past the quarter
    // second. The three saves together cause one load, which brings the one early statement and
    // the three late ones.
    clock->advance(0.02);
    page.tick();
    EXPECT_EQ(list->loadCount(), loads + 1);
    EXPECT_EQ(list->sortedTranscripts().size(), 4u);
}

TEST_F(MeetingDetailTest, WithASummaryOnlyTheTranscriptTabReloads) {
    auto shown = meeting("Weekly", 0, 600);
    summarise(shown);
    MeetingSummaryView page(shown, review);
    page.show();
    EXPECT_TRUE(page.showsTabs());
    // While the Summary tab is shown no transcript list exists, so the save that follows has
    // nothing to reload, even with a whole second on the clock and a tick.
    EXPECT_EQ(page.transcriptList(), nullptr);
    statement(shown, QStringLiteral("late"), 10, 11);
    test::settle();
    clock->advance(1);
    page.tick();

    page.setSelectedTab(1);
    TranscriptList* list = page.transcriptList();
    ASSERT_NE(list, nullptr);
    // A count of exactly one shows that the save made on the Summary tab left no reload pending:
    // the statements are read when the tab opens, and the earlier save adds no second load.
    EXPECT_EQ(list->loadCount(), 1) << "switching to the Transcript tab loads";
    statement(shown, QStringLiteral("later"), 12, 13);
    test::settle();
    // 0.3 s is past the quarter-second delay, so a single tick is enough for the reload now that
    // the list exists.
    clock->advance(0.3);
    page.tick();
    EXPECT_EQ(list->loadCount(), 2);
}

// A regeneration replaces the summary in one save: the cards follow it, on whichever tab is shown.
TEST_F(MeetingDetailTest, TheSummaryCardsShowTheStoredSummaryAfterEveryChange) {
    auto shown = meeting("Weekly", 0, 600);
    statement(shown, QStringLiteral("hello"), 1, 3);
    summarise(shown);
    MeetingSummaryView page(shown, review);
    page.resize(800, 600);
    page.show();
    ASSERT_TRUE(shownTexts(page).contains(QStringLiteral("Done.")));

    // A regeneration replaces the summary in one save, as the summarization service does.
    context->remove(shown->summary());
    // The new summary belongs to the same meeting and is saved together with the removal of the
    // old one. The store thus goes straight from one summary to the next, with no save in between
    // that leaves the meeting without any.
    auto fresh = MeetingSummary::create(QStringLiteral("Fresh."), {QStringLiteral("Ship it")}, {}, QStringLiteral("claude"),
                                        QStringLiteral("m"), shown);
    context->insert(fresh);
    ASSERT_TRUE(context->save().has_value());
    // The cards change when the save's notification is handled in the event loop, so the test
    // waits for the new text before it checks that the old one is gone.
    ASSERT_TRUE(test::waitUntil([&] { return shownTexts(page).contains(QStringLiteral("Fresh.")); }));
    EXPECT_FALSE(shownTexts(page).contains(QStringLiteral("Done.")));
    EXPECT_TRUE(shownTexts(page).contains(QStringLiteral("Ship it")));

    // Edited elsewhere while the Transcript tab is shown: the tab stays, the Summary tab shows the edit.
    page.setSelectedTab(1);
    // A second context on the same container stands for an edit made elsewhere: the page's own
    // context did not make the change and has to learn of it from the save.
    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    auto stored = (*other)->fetch(FetchDescriptor<MeetingSummary>());
    ASSERT_TRUE(stored.has_value());
    // One stored summary also proves that the regeneration replaced the old one and did not add a
    // second beside it.
    ASSERT_EQ(stored->size(), 1u);
    stored->front()->setSummaryText(QStringLiteral("Edited."));
    ASSERT_TRUE((*other)->save().has_value());
    test::settle();
    EXPECT_EQ(page.selectedTab(), 1);
    EXPECT_NE(page.transcriptList(), nullptr);
    page.setSelectedTab(0);
    test::settle();
    EXPECT_TRUE(shownTexts(page).contains(QStringLiteral("Edited.")));
    // The first edit arrived while the cards were hidden and showed on the return to their tab.
    // This one arrives while they are on screen, so they have to change without a switch of tabs.
    stored->front()->setSummaryText(QStringLiteral("Edited again."));
    ASSERT_TRUE((*other)->save().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return shownTexts(page).contains(QStringLiteral("Edited again.")); }));
}

// A summary from the model may hold any number of entries and text of any length: each list shows
// its first 50 entries and how many more there are, and no label holds more than 20,000 characters.
TEST_F(MeetingDetailTest, ASummaryOfAbsurdSizeShowsBoundedListsAndTexts) {
    auto shown = meeting("Weekly", 0, 600);
    QStringList entries;
    // Entries count from 0, so the fiftieth is "Entry 49" and "Entry 50" is the first to be left
    // out; 300 - 50 gives the "and 250 more". The same list serves as decisions and as topics,
    // hence the counts of two below.
    for (int i = 0; i < 300; ++i) entries << QStringLiteral("Entry %1").arg(i);
    context->insert(MeetingSummary::create(QStringLiteral("word ").repeated(200'000), entries, entries,
                                           QStringLiteral("claude"), QStringLiteral("m"), shown));
    ASSERT_TRUE(context->save().has_value());
    MeetingSummaryView page(shown, review);
    page.resize(800, 600);
    page.show();
    const QStringList texts = shownTexts(page);
    EXPECT_EQ(texts.count(QStringLiteral("and 250 more")), 2) << "key decisions and follow-up topics";
    EXPECT_EQ(texts.count(QStringLiteral("Entry 49")), 2);
    EXPECT_FALSE(texts.contains(QStringLiteral("Entry 50")));
    // The summary is 5 * 200,000 = 1,000,000 characters long. The limit allows one character
    // beyond 20,000, room for a mark where the text is cut.
    for (const QString& text : texts) EXPECT_LE(text.size(), 20'001);
}

// Scrolled deep into a long transcript (statement 131 of 200 at the top), saves elsewhere leave
// the rows alone, and changes of this
// meeting's statements update their rows without moving the statement the reader is on.
TEST_F(MeetingDetailTest, ALongTranscriptKeepsTheReadersPlaceThroughSaves) {
    auto shown = meeting("Long", 0, 4000);
    auto elsewhere = meeting("Elsewhere", 5000, 5600);
    std::vector<std::shared_ptr<Transcript>> statements;
    // Statement i runs from 10 + 10 * i to 15 + 10 * i seconds, so number 131 starts at 1320 s.
    // They are inserted together and saved once, before the page exists, so no reload is pending
    // when it opens.
    for (int i = 0; i < 200; ++i) {
        auto made = Transcript::create(QStringLiteral("statement %1").arg(i), reviewAt(10 + 10 * i), reviewAt(15 + 10 * i),
                                       AudioSource::microphone);
        made->setMeeting(shown);
        context->insert(made);
        statements.push_back(made);
    }
    ASSERT_TRUE(context->save().has_value());
    MeetingSummaryView page(shown, review);
    page.resize(800, 600);
    page.show();
    TranscriptList* list = page.transcriptList();
    ASSERT_NE(list, nullptr);
    QScrollBar* bar = page.verticalScrollBar();
    // Scroll down until statement 131 has a row, then put it at the top of the view.
    ASSERT_TRUE(test::waitUntil([&] {
        // Rows are built in portions as the reader nears the end. A scroll bar signals only a
        // changed value, so stepping to one below the maximum first makes sure that the move to
        // the maximum is noticed even when the bar already stood there.
        bar->setValue(bar->maximum() - 1);
        bar->setValue(bar->maximum());
        return list->rowFor(statements[131]->id()) != nullptr;
    }, 10'000)) << list->builtRowCount() << " rows, " << bar->value() << " of " << bar->maximum();
    test::settle();
    QWidget* reading = list->rowFor(statements[131]->id());
    test::settle(200);
    // The row's offset in the content is the bar value that puts its top at the top of the view.
    // Layout has to settle before this line, or the offset would be out of date, and again after
    // it, before the place is measured.
    bar->setValue(reading->mapTo(page.widget(), QPoint()).y());
    test::settle(200);
    // The place is measured and not taken to be zero, so the later comparisons hold wherever the
    // row came to rest. The count of built rows is the least that has to remain after each
    // refresh.
    const int place = rowTopInView(page, reading);
    const int built = list->builtRowCount();
    // The page lays the changed rows out in several passes, which a loaded machine spreads over
    // a while: the reader's row must come back to its place once they are done.
    auto readerIsBackInPlace = [&] {
        // Two pixels of difference are allowed for rounding in the layout; a shift by a whole line
        // of text would exceed that.
        return test::waitUntil([&] { return std::abs(rowTopInView(page, reading) - place) <= 2; }, 10'000);
    };
    // The order matters: the notification has to arrive before the clock passes the refresh delay,
    // the tick then does the reload, and the longer settling gives the changed rows time to be
    // laid out.
    auto refresh = [&] {
        test::settle();
        clock->advance(TranscriptList::kRefreshDelaySeconds + 0.01);
        page.tick();
        test::settle(200);
    };

    // The steps run one after the other on the same page, and their changes add up. The late
    // arrival starts at 100.5 s, between statement 9 at 100 s and statement 10 at 110 s, so its
    // new row goes in far above the reader.
    const struct Step {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"a save of another meeting",
         [&] {
             elsewhere->setTitle(QStringLiteral("Renamed"));
             ASSERT_TRUE(context->save().has_value());
         }},
        {"a longer statement above the reader",
         [&] {
             // Sixty times "more words " adds 660 characters, so this row grows by several lines
             // and pushes down what lies below it. The bar has to move by the same amount for the
             // reader's row to stay where it was.
             statements[90]->setText(QStringLiteral("statement 90, now long enough to take several lines: ") +
                                      QString(QStringLiteral("more words ")).repeated(60));
             ASSERT_TRUE(context->save().has_value());
         }},
        {"a new statement above the reader", [&] { statement(shown, QStringLiteral("late arrival"), 100.5, 101); }},
        {"the reader's own statement relabelled",
         [&] {
             statements[131]->setSpeakerLabel(QStringLiteral("Speaker 4"));
             ASSERT_TRUE(context->save().has_value());
         }},
    };
    for (const Step& step : steps) {
        step.change();
        refresh();
        // Comparing the pointers shows that the row is the same widget as before: a rebuilt list
        // could show the same text at the same place and would still fail here.
        EXPECT_EQ(list->rowFor(statements[131]->id()), reading) << step.name << ": the row is kept";
        EXPECT_TRUE(readerIsBackInPlace()) << step.name << ": at " << rowTopInView(page, reading) << ", was " << place;
        EXPECT_GE(list->builtRowCount(), built) << step.name;
    }
    const QStringList texts = shownTexts(page);
    EXPECT_TRUE(texts.contains(QStringLiteral("late arrival")));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& text) { return text.startsWith("statement 90, now"); }));
    auto* label = reading->findChild<PlainTextButton*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Speaker 4"));

    // A statement removed from the meeting loses its row; the others stay.
    QWidget* neighbour = list->rowFor(statements[132]->id());
    // Statement 130 sits directly above the reader, so its removal pulls the rows below it
    // upwards. The vector still holds the removed object, which is why its id can be used
    // afterwards to look for the row.
    context->remove(statements[130]);
    ASSERT_TRUE(context->save().has_value());
    refresh();
    EXPECT_EQ(list->rowFor(statements[130]->id()), nullptr);
    EXPECT_EQ(list->rowFor(statements[132]->id()), neighbour);
    EXPECT_TRUE(readerIsBackInPlace()) << "at " << rowTopInView(page, reading) << ", was " << place;
}

// A live switch of the appearance repaints the page's background, so its title stays readable.
TEST_F(MeetingDetailTest, ALiveSwitchOfTheAppearanceRepaintsThePage) {
    auto shown = meeting("Weekly", 0, 600);
    summarise(shown);
    // The override belongs to the shared theme and would outlive the test. The destructor takes it
    // back on every way out, including a failed ASSERT, and since the page is declared later, the
    // page is gone by then.
    struct Restore {
        ~Restore() { QxTheme::shared()->setAppearanceOverride(std::nullopt); }
    } restore;
    // Light is set before the page is built, so the test starts from a known appearance whatever
    // the system uses.
    QxTheme::shared()->setAppearanceOverride(QxAppearance::light);
    MeetingSummaryView page(shown, review);
    page.resize(700, 500);
    page.show();
    test::settle();
    // A point this close to the corner lies in the margin, where no text or card covers the
    // background.
    const QPoint corner(4, 4);
    EXPECT_EQ(page.widget()->grab().toImage().pixelColor(corner), QxTheme::color(QxColor::background, QxAppearance::light));
    QxTheme::shared()->setAppearanceOverride(QxAppearance::dark);
    test::settle();
    EXPECT_EQ(page.widget()->grab().toImage().pixelColor(corner), QxTheme::color(QxColor::background, QxAppearance::dark))
        << "the page kept its light background";
}

// A word longer than the column (a pasted link) breaks inside the word: the page never scrolls
// sideways and every text holding it stays within the view, on lines of its own.
TEST_F(MeetingDetailTest, AWordLongerThanTheColumnWrapsInsteadOfWideningThePage) {
    // Four times 37 letters and digits make 148 characters without a space or other usual place to
    // break a line. The link around it has slashes, but the token inside still has to be broken
    // within the word.
    const QString token = QStringLiteral("1AbCdEfGhIjKlMnOpQrStUvWxYz0123456789").repeated(4);
    const QString link = QStringLiteral("https://docs.example.com/d/") + token + QStringLiteral("/edit");
    auto shown = meeting(QStringLiteral("Review ") + token, 0, 600);
    statement(shown, QStringLiteral("Open ") + link + QStringLiteral(" now"), 1, 3);
    auto summary = MeetingSummary::create(QStringLiteral("The notes are at ") + link + QStringLiteral(" for everyone."),
                                          {link}, {link}, QStringLiteral("claude"), QStringLiteral("m"), shown);
    context->insert(summary);
    ASSERT_TRUE(context->save().has_value());

    MeetingSummaryView page(shown, review);
    page.resize(480, 700);
    page.show();
    struct Tab {
        int index;
        int texts;  // title, summary, decision, topic; title, statement
    };
    // The title holds the token and shows on both tabs. The Summary tab adds the summary, a
    // decision and a topic, which makes four; the Transcript tab adds the one statement, which
    // makes two.
    for (const Tab tab : {Tab{0, 4}, Tab{1, 2}}) {
        SCOPED_TRACE(tab.index);
        page.setSelectedTab(tab.index);
        QList<QxLabel*> holding;
        ASSERT_TRUE(test::waitUntil([&] {
            // The list is collected afresh on each try, because labels can be replaced while the
            // page is still building and a pointer from an earlier try might then be stale.
            holding.clear();
            for (QxLabel* label : page.widget()->findChildren<QxLabel*>()) {
                if (label->isVisibleTo(page.widget()) && label->text().contains(token)) holding << label;
            }
            return holding.size() == tab.texts;
        }));
        // The cards' heights follow their widths over a few layout passes.
        test::waitUntil([&] {
            // The result of this wait is not checked. If the layout does not get there in time,
            // the expectations below still run and tell which label failed and in what way.
            return page.horizontalScrollBar()->maximum() == 0 &&
                   std::all_of(holding.begin(), holding.end(), [](const QxLabel* label) {
                       return label->height() >= 2 * label->fontMetrics().lineSpacing();
                   });
        }, 5000);
        EXPECT_EQ(page.horizontalScrollBar()->maximum(), 0) << "the page scrolls sideways";
        EXPECT_LE(page.widget()->width(), page.viewport()->width());
        page.grab();  // the labels as painted
        for (const QxLabel* label : holding) {
            SCOPED_TRACE(label->text().left(20).toStdString());
            const QRect inView(label->mapTo(page.viewport(), QPoint()), label->size());
            EXPECT_GE(inView.left(), 0);
            EXPECT_LE(inView.right(), page.viewport()->width());
            EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing()) << "the long word was not wrapped";
            // Height alone could mislead, since a label may be tall and still have one line
            // running past its edge. The widest line as laid out has to fit the label's own width
            // as well.
            EXPECT_LE(test::laidOutText(*label).widest, label->contentsRect().width()) << "the long word is cut off";
        }
    }
}

TEST_F(MeetingDetailTest, RemovingTheCalendarConnectionKeepsTheMeetingAndReportsAFailedSave) {
    auto shown = meeting("Planning", 0, 600, {"Ana", "Ben"});
    shown->setCalendarEventID(QString());
    ASSERT_TRUE(context->save().has_value());
    MeetingSummaryView page(shown, review);
    // QString() still fills the optional, so the meeting counts as connected by having an id,
    // whatever the id holds. isHidden() is asked because the page has not been shown, and
    // isVisible() would be false for any button in it.
    EXPECT_FALSE(page.removeConnectionButton()->isHidden()) << "an empty event id still counts";

    context->failNextSavesForTesting(1, QStringLiteral("busy"));
    // One save is set to fail, which this call uses up. The message joins the page's own words
    // with the store's error, and the next call can succeed.
    page.removeConnection();
    EXPECT_EQ(page.errorMessage(), QStringLiteral("Failed to remove calendar connection: save failed: busy"));

    // The second try clears the earlier error. Removing the connection also drops what goes with
    // it: the title becomes "Conversation", the attendees are emptied, the id is gone, and so is
    // the button.
    page.removeConnection();
    EXPECT_EQ(page.errorMessage(), std::nullopt);
    EXPECT_EQ(shown->title(), QStringLiteral("Conversation"));
    EXPECT_TRUE(shown->attendeeNames().isEmpty());
    EXPECT_FALSE(shown->calendarEventID().has_value());
    EXPECT_TRUE(page.removeConnectionButton()->isHidden());
    EXPECT_TRUE(page.attendeesLine().isEmpty());
}

TEST_F(MeetingDetailTest, TheDeleteAlertNamesTheMeetingAndEndsItsRecordingFirst) {
    auto shown = meeting("Live \"one\"", 0);
    shown->setProcessingStatusRaw(QStringLiteral("recording"));
    ASSERT_TRUE(context->save().has_value());
    // The list tells a call without a message, which stands for success, from no call at all.
    QList<std::optional<QString>> calls;
    MeetingSummaryView page(shown, review, [&](std::optional<QString> message) { calls.append(message); });
    // The meeting has no end and is stored as recording, so deleting it has to end the recording.
    // The click opens the alert and deletes nothing yet; its text takes the title as it is,
    // quotation marks included.
    page.deleteButton()->click();
    ASSERT_NE(page.alert(), nullptr);
    EXPECT_EQ(page.alert()->text(), QStringLiteral("Delete \"Live \"one\"\" and its transcripts? This cannot be undone."));
    for (QAbstractButton* button : page.alert()->buttons()) {
        if (button->text() == QStringLiteral("Delete")) button->click();
    }
    // These checks follow the click without any wait, so the recording's end, the deletion and the
    // callback have all taken place by the time the Delete button's click returns.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.front(), std::nullopt);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_TRUE(endedWhileStored.front());
    EXPECT_EQ(context->fetchCount(FetchDescriptor<Meeting>()).value(), 0);
}

TEST_F(MeetingDetailTest, ThePlaceholderFollowsTheServiceThroughAFailureAndARetry) {
    storeKey("claude", "sk-test");
    auto shown = meeting("Weekly", 0, 600);
    auto empty = meeting("Empty", 1000, 1600);
    statement(shown, QStringLiteral("hello"), 1, 3);
    MeetingSummaryView page(shown, review);
    // Both pages are built on the same service. The second has no statements and is not clicked,
    // so whatever its card shows while the first one generates comes from the service.
    MeetingSummaryView emptyPage(empty, review);
    SummaryPlaceholder* card = page.placeholder();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->state(), SummaryPlaceholder::State::none);
    EXPECT_FALSE(card->generateButton()->isHidden());
    EXPECT_TRUE(emptyPage.placeholder()->generateButton()->isHidden()) << "no statements, no Generate";

    // The failure comes late enough for the skeleton to be seen.
    server.enqueue(test::ScriptedReply::raw(500, R"({"error": {"message": "overloaded"}})").delayed(300));
    card->generateButton()->click();
    // The scripted reply is held back for 300 ms, which leaves time to see the generating state
    // and the busy button before the failure arrives.
    ASSERT_TRUE(test::waitUntil([&] { return card->state() == SummaryPlaceholder::State::generating; }));
    EXPECT_EQ(emptyPage.placeholder()->state(), SummaryPlaceholder::State::generating) << "the service's flag is shared";
    EXPECT_TRUE(page.generateButton()->isBusy());
    EXPECT_FALSE(page.generateButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return card->state() == SummaryPlaceholder::State::failed; }));
    EXPECT_FALSE(card->errorText().isEmpty());
    EXPECT_EQ(emptyPage.placeholder()->state(), SummaryPlaceholder::State::failed);

    // The failed request used up the first reply, so the retry needs one of its own, queued before
    // the click that asks for it.
    server.enqueue(test::ScriptedReply::claudeToolUse(
        "finalize_summary", nlohmann::ordered_json::parse(R"({"summary": "Fine.", "keyDecisions": ["Go"],
                                                              "actionItems": [], "followUpTopics": []})")));
    card->retryButton()->click();
    // Checked without a wait: the click itself has to clear the failure, before any reply can come
    // in.
    EXPECT_NE(card->state(), SummaryPlaceholder::State::failed) << "the error leaves at once";
    // Once the summary is stored the page shows its tabs and gives up the placeholder, so the card
    // pointer is not used after this.
    ASSERT_TRUE(test::waitUntil([&] { return page.showsTabs(); }));
    EXPECT_EQ(page.placeholder(), nullptr);

    // A meeting being processed says so whatever the service does.
    empty->setProcessingStatusRaw(QStringLiteral("processing"));
    // The empty meeting still has no summary, so its page keeps a placeholder, and the stored
    // status takes precedence there over the service's own state.
    ASSERT_TRUE(context->save().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return emptyPage.placeholder()->state() == SummaryPlaceholder::State::processing; }));
}

}  // namespace
}  // namespace quorix
