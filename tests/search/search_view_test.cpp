// The Search page: debounced and immediate searches, the four content states, rows and opening.
#include "search/search_result_row.h"
#include "search/search_view.h"

#include "core/clock.h"
#include "search_store.h"
#include "shell/qx_badge.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"
#include "shell/qx_theme.h"
#include "shell/search_text.h"
#include "support/event_loop.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorix {
namespace {

using test::SearchStore;
using State = SearchView::ContentState;

// Drives the page with a clock that moves only when a test advances it, so the pause after typing
// is exact and needs no real waiting. The searches themselves run for real on the thread pool and
// have to be waited for.
class SearchViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<ManualClock>(test::minute(0));
        // Installed before any page is made, so that a page measures its pause on this clock from
        // the start. TearDown takes it away again, since the shared clock would otherwise carry
        // over into the next test.
        Clock::setShared(clock);
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(4, QThreadPool::globalInstance()->maxThreadCount()));
        meeting = store.meeting(QStringLiteral("Weekly sync"));
        // The three rows all contain "budget" and lie at minutes 4, 3 and 2, so the usual list is
        // the summary, then Ada's statement, then Bob's, which has no meeting.
        store.statement(QStringLiteral("budget for the launch"), 3, QStringLiteral("Ada"), nullptr, meeting);
        store.statement(QStringLiteral("budget without a meeting"), 2, QStringLiteral("Bob"));
        store.summary(QStringLiteral("The budget was agreed"), 4, meeting);
        store.save();
        service.configure(SearchEnvironment{[this] { return store.container; }, [](const StoreError&) {}});
        searching = std::make_unique<QSignalSpy>(&service, &SearchService::isSearchingChanged);
    }

    void TearDown() override {
        // Frees a search that a test left waiting at the gate, with permits to spare, so that the
        // wait below can end.
        gate.release(100);
        test::waitUntil([this] { return !service.isSearching(); });
        Clock::setShared(nullptr);
    }

    // The sheet's detail stands in for the meeting page: it records the meeting and keeps the
    // page's delete callback.
    std::unique_ptr<SearchView> makePage() {
        // The callback is kept in the fixture so that a test can report a deletion as the real
        // detail would, at a moment of its choosing.
        auto detail = [this](std::shared_ptr<Meeting> shown, std::function<void(std::optional<QString>)> onDelete) {
            opened << shown->id();
            deleteFromDetail = std::move(onDelete);
            auto* page = new QWidget();
            page->setObjectName(QStringLiteral("detail"));
            return page;
        };
        auto page = std::make_unique<SearchView>(&text, &service, SearchViewEnvironment{store.context, detail});
        page->resize(720, 520);
        return page;
    }

    // The number of searches that reached the store so far.
    int searchesStarted() const {
        int started = 0;
        for (const auto& emitted : *searching) started += emitted.at(0).toBool() ? 1 : 0;
        return started;
    }

    // A failed wait ends only this helper. The test itself goes on, with the failure recorded.
    void waitForSearchToEnd() { ASSERT_TRUE(test::waitUntil([this] { return !service.isSearching(); })); }

    // Declared ahead of the service, so the service is destroyed first and never outlives the
    // store it reads.
    SearchStore store;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<Meeting> meeting;
    SearchService service;
    SearchText text;
    std::unique_ptr<QSignalSpy> searching;
    QList<QUuid> opened;
    std::function<void(std::optional<QString>)> deleteFromDetail;
    // The hook takes one permit for every page read, and a test decides with release() how far the
    // search may go.
    QSemaphore gate;
};

// Each keystroke starts the pause anew. When the loop ends, 0.3 s have passed since "b" but only
// 0.1 s since "bud", so nothing has started; another 0.14 s make 0.24 s, and the last 0.01 s
// completes the quarter second.
TEST_F(SearchViewTest, TypingSearchesOnceAQuarterSecondAfterTheLastKeystroke) {
    auto page = makePage();
    for (const char* typed : {"b", "bu", "bud"}) {
        text.setText(QString::fromLatin1(typed));
        clock->advance(0.1);
        // Lets the page act on the clock's present time; advancing the clock by hand does not
        // start a search by itself in these tests.
        page->fireDueSearch();
    }
    clock->advance(0.14);
    page->fireDueSearch();
    EXPECT_EQ(searchesStarted(), 0) << "0.24 s after the last keystroke";
    clock->advance(0.01);
    page->fireDueSearch();
    EXPECT_EQ(searchesStarted(), 1);
    waitForSearchToEnd();
    page->fireDueSearch();
    EXPECT_EQ(searchesStarted(), 1) << "one search per pause";
    EXPECT_EQ(page->contentState(), State::results);
    EXPECT_EQ(page->resultRows().size(), 3);
    EXPECT_EQ(page->resultCountText(), "3 results");
}

// Setting the clock changes what time it is, while advancing it lets time pass. A pause measured
// by the system time would start an hour late after the step back, and already at 0.1 s after the
// step forward.
TEST_F(SearchViewTest, TheQuarterSecondIsTimeThatPassedWhateverTheSystemTimeSays) {
    auto page = makePage();
    for (const qint64 step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        const int started = searchesStarted();
        // The two rounds use different texts, so that each one really changes the text and begins
        // a new pause.
        text.setText(step < 0 ? QStringLiteral("budget") : QStringLiteral("bud"));
        clock->set(clock->now().addSecs(step));  // the system time is changed
        clock->advance(0.1);
        page->fireDueSearch();
        EXPECT_EQ(searchesStarted(), started) << "0.1 s after the keystroke";
        clock->advance(0.15);
        page->fireDueSearch();
        EXPECT_EQ(searchesStarted(), started + 1);
        waitForSearchToEnd();
    }
}

TEST_F(SearchViewTest, EmptyingTheTextClearsAtOnceAndBlankTextShowsNoResults) {
    auto page = makePage();
    EXPECT_EQ(page->contentState(), State::hint);
    text.setText(QStringLiteral("budget"));
    clock->advance(0.25);
    page->fireDueSearch();
    waitForSearchToEnd();
    ASSERT_EQ(page->contentState(), State::results);

    // Neither the clock nor fireDueSearch() is touched after this, so the clearing has to come
    // from the change of text itself.
    text.setText(QString());
    EXPECT_TRUE(service.results().empty()) << "no pause before clearing";
    EXPECT_EQ(page->contentState(), State::hint);

    // Blanks are not an empty text: the page leaves the hint and says at once that nothing was
    // found, before the pause has ended.
    text.setText(QStringLiteral("   "));
    EXPECT_EQ(page->contentState(), State::noResults);
    clock->advance(0.25);
    page->fireDueSearch();
    waitForSearchToEnd();
    EXPECT_EQ(searchesStarted(), 1) << "the service does not search for blanks";
    EXPECT_EQ(page->contentState(), State::noResults);
    // The blanks appear between the quotation marks exactly as typed, all three of them.
    EXPECT_EQ(page->noResultsText(), QStringLiteral("No results for \u201C   \u201D"));
}

TEST_F(SearchViewTest, ReturnInThePersonFieldSearchesAtOnceWithTheFilter) {
    auto page = makePage();
    // Begins a pause that never ends, because the clock stands still until the second half of the
    // test. The first search can therefore come only from searchNow().
    text.setText(QStringLiteral("budget"));
    page->toggleFilters();
    EXPECT_TRUE(page->isFilterRowShown());
    page->setSpeakerFilter(QStringLiteral("Bob"));
    EXPECT_EQ(searchesStarted(), 0) << "editing the filter searches nothing";
    page->searchNow();
    EXPECT_EQ(searchesStarted(), 1) << "no pause";
    waitForSearchToEnd();
    QStringList texts;
    for (const auto& result : service.results()) texts << result.text;
    // Ada's statement is filtered out, while the summary stays because the person filter does not
    // apply to summaries.
    EXPECT_EQ(texts, (QStringList{"The budget was agreed", "budget without a meeting"}));

    page->toggleFilters();  // hidden, still narrowing
    // The capital letter makes this a change of text, which begins a new pause, yet it matches the
    // same rows as before.
    text.setText(QStringLiteral("Budget"));
    clock->advance(0.25);
    page->fireDueSearch();
    waitForSearchToEnd();
    EXPECT_EQ(service.results().size(), 2u) << "Ada's statement stays out";
}

TEST_F(SearchViewTest, ShowsTheSearchingStateWhileTheStoreIsRead) {
    service.setBeforePageForTesting([this](int) { gate.acquire(); });
    auto page = makePage();
    text.setText(QStringLiteral("budget"));
    page->searchNow();
    // Checked without running the event loop: the page shows the searching state as soon as
    // searchNow() returns, and the held gate keeps the search from ending first.
    EXPECT_EQ(page->contentState(), State::searching);
    gate.release();
    waitForSearchToEnd();
    EXPECT_EQ(page->contentState(), State::results);
}

TEST_F(SearchViewTest, RowsShowTheirKindAndOpenTheirMeeting) {
    auto page = makePage();
    text.setText(QStringLiteral("budget"));
    page->searchNow();
    waitForSearchToEnd();
    const auto rows = page->resultRows();
    ASSERT_EQ(rows.size(), 3);
    struct Case {
        const char* text;
        bool speaker;
        bool opens;
        bool noMeeting;
    };
    // In the order of the list, newest first. A summary never shows a speaker, and whether a row
    // opens depends on its meeting alone, so the chevron and the note about a missing meeting
    // exclude each other.
    const Case cases[] = {
        {"The budget was agreed", false, true, false},
        {"budget for the launch", true, true, false},
        {"budget without a meeting", true, false, true},
    };
    for (int i = 0; i < 3; ++i) {
        auto* row = qobject_cast<SearchResultRow*>(rows[i]);
        ASSERT_NE(row, nullptr);
        const Case& c = cases[i];
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("text"))->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("speaker")) != nullptr, c.speaker) << c.text;
        EXPECT_EQ(row->opens(), c.opens) << c.text;
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("chevron")) != nullptr, c.opens) << c.text;
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("noMeeting")) != nullptr, c.noMeeting) << c.text;
        // Rows that open something describe it to assistive technology; a row that does nothing
        // has no description.
        EXPECT_EQ(row->accessibleDescription().isEmpty(), !c.opens) << c.text;
    }
    qobject_cast<SearchResultRow*>(rows[2])->activate();
    EXPECT_TRUE(opened.isEmpty()) << "a result without a meeting does nothing";
    qobject_cast<SearchResultRow*>(rows[1])->activate();
    EXPECT_EQ(opened, QList<QUuid>{meeting->id()});
    EXPECT_FALSE(page->shownError().has_value());

    // The results keep the meeting's id from the time of the search, so the row still looks as if
    // it could be opened. The meeting is looked up again on opening, and that is when the page
    // finds out.
    store.context->remove(meeting);
    store.save();
    page->openResult(0);
    EXPECT_EQ(page->shownError(),
              QStringLiteral("That meeting no longer exists \u2014 it may have been deleted or merged. Re-run the search."));
    // Still the one opening from before; the detail is not built for a meeting that is gone.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(page->resultRows().size(), 3) << "the list stays as it is";
    page->searchNow();
    // The error goes when the search starts, not when it ends, so there is no wait before this
    // check.
    EXPECT_FALSE(page->shownError().has_value()) << "Return clears the page's error";
}

// The page opens with the heading every page has, at the page inset; a statement found is shown
// whole, however long, and only a summary is cut to its first lines.
TEST_F(SearchViewTest, TheHeadingIsEveryPagesAndAStatementShowsWhole) {
    // Over 800 characters, which needs several lines at the page's width of 720, so a limit on the
    // lines of a statement would show.
    const QString statement = (QStringLiteral("budget") + QStringLiteral(" spending").repeated(90));
    const QString summary = (QStringLiteral("budget") + QStringLiteral(" agreed").repeated(90));
    store.statement(statement, 5, QStringLiteral("Ada"), nullptr, meeting);
    store.summary(summary, 6, meeting);
    store.save();
    auto page = makePage();
    // The labels are measured below, and the layout gives them their final sizes only once the
    // page is shown.
    page->show();

    const auto* header = page->findChild<QxPageHeader*>();
    ASSERT_NE(header, nullptr) << "the page has no page header";
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("Search Results"));
    EXPECT_EQ(header->titleLabel()->font(), QxTheme::font(QxFont::title));
    EXPECT_EQ(header->mapTo(page.get(), header->contentsRect().topLeft()),
              QPoint(QxPageHeader::pageInset, QxPageHeader::pageInset));

    text.setText(QStringLiteral("budget"));
    page->searchNow();
    waitForSearchToEnd();
    // Compares the height a label was given with the height its text needs when wrapped at the
    // label's present width. A smaller height means that lines are cut off.
    const auto whole = [](const QLabel* shown) { return shown->height() >= shown->heightForWidth(shown->width()); };
    // Layout may take several passes of the event loop. The outcome of the wait is not checked
    // here, because the loop below reports the heights if a statement is still cut.
    test::waitUntil([&] {
        const auto rows = page->resultRows();
        return std::all_of(rows.begin(), rows.end(), [&](QWidget* row) {
            const auto* shown = row->findChild<QLabel*>(QStringLiteral("text"));
            // The long summary is meant to stay cut, so waiting for it to become whole would use
            // up the full two seconds.
            return shown->text() == summary || whole(shown);
        });
    }, 2000);
    int checked = 0;
    for (QWidget* row : page->resultRows()) {
        const auto* shown = row->findChild<QLabel*>(QStringLiteral("text"));
        ASSERT_NE(shown, nullptr);
        if (shown->text() == statement) {
            EXPECT_TRUE(whole(shown)) << "the statement is cut off at " << shown->height() << " pixels";
            ++checked;
        } else if (shown->text() == summary) {
            EXPECT_FALSE(whole(shown)) << "a summary shows only its first lines";
            ++checked;
        }
    }
    // Both long texts must have been found; without this count, a list lacking them would pass
    // with nothing compared.
    EXPECT_EQ(checked, 2);
}

// A result opens its meeting in a sheet over the results: the text, the person filter, the list and
// its scroll stay; Done and Escape close it; a deletion from the detail closes it with its message.
TEST_F(SearchViewTest, AResultOpensItsMeetingInASheetOverTheResults) {
    for (int i = 0; i < 40; ++i) store.statement(QStringLiteral("budget line %1").arg(i), 100 + i, QStringLiteral("Ada"), nullptr, meeting);
    store.save();
    auto page = makePage();
    page->show();
    page->toggleFilters();
    page->setSpeakerFilter(QStringLiteral("Ada"));
    text.setText(QStringLiteral("budget"));
    page->searchNow();
    waitForSearchToEnd();
    test::settle();
    const QList<QWidget*> rows = page->resultRows();
    ASSERT_GT(rows.size(), 10);
    // From a row up to the list that holds it, then to the scroll area's viewport, then to the
    // scroll area. A change in how the rows are nested shows up in the cast below.
    auto* scroller = rows.front()->parentWidget()->parentWidget()->parentWidget();
    auto* area = qobject_cast<QScrollArea*>(scroller);
    ASSERT_NE(area, nullptr);
    // The middle of the range, so that a jump to either end would be noticed after the sheet
    // closes.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
    const int scrolled = area->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    const struct Close {
        const char* name;
        std::function<void(QDialog*)> close;
        std::optional<QString> error;
    } closes[] = {
        {"Done", [](QDialog* sheet) { sheet->findChild<QAbstractButton*>(QStringLiteral("doneButton"))->click(); }, std::nullopt},
        {"Escape", [](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }, std::nullopt},
        {"a deletion that failed", [this](QDialog*) {
             // The detail reports twice, first without a message and then with the failure. The
             // second call comes after the deletion was already announced, and its message must
             // still reach the page.
             deleteFromDetail(std::nullopt);
             deleteFromDetail(QStringLiteral("Failed to delete meeting: busy"));
         }, QStringLiteral("Failed to delete meeting: busy")},
    };
    // All rounds use the same page, so every way of closing has to leave it ready to open the next
    // sheet. The case with an error comes last and leaves no message behind for another round.
    for (const Close& how : closes) {
        qobject_cast<SearchResultRow*>(page->resultRows()[5])->activate();
        QDialog* sheet = page->meetingSheet();
        ASSERT_NE(sheet, nullptr) << how.name;
        EXPECT_TRUE(sheet->isVisible()) << how.name;
        EXPECT_EQ(page->presentedMeeting(), meeting) << how.name;
        EXPECT_NE(sheet->findChild<QWidget*>(QStringLiteral("detail")), nullptr) << how.name;
        EXPECT_EQ(opened.back(), meeting->id()) << how.name;
        how.close(sheet);
        // Lets pending events run, so that the closed sheet is gone before the page is examined.
        test::settle();
        EXPECT_EQ(page->meetingSheet(), nullptr) << how.name;
        EXPECT_EQ(page->presentedMeeting(), nullptr) << how.name;
        EXPECT_EQ(page->shownError(), how.error) << how.name;
        EXPECT_EQ(text.text(), QStringLiteral("budget")) << how.name;
        EXPECT_EQ(page->speakerFilter(), QStringLiteral("Ada")) << how.name;
        EXPECT_TRUE(page->isFilterRowShown()) << how.name;
        // Compares the widgets themselves and not their texts: the rows must be the same ones, not
        // a list built again with equal content.
        EXPECT_EQ(page->resultRows(), rows) << how.name;
        EXPECT_EQ(area->verticalScrollBar()->value(), scrolled) << how.name;
    }
}

TEST_F(SearchViewTest, ATruncatedListSaysHowManyItShows) {
    // With the two statements of the fixture this makes 122 matches. The search keeps 100 of them
    // and adds the one summary, hence 101.
    for (int i = 0; i < 120; ++i) store.statement(QStringLiteral("budget item %1").arg(i), 100 + i);
    store.save();
    auto page = makePage();
    text.setText(QStringLiteral("budget"));
    page->searchNow();
    waitForSearchToEnd();
    EXPECT_EQ(page->truncationText(), QStringLiteral("Showing first 101 results"));
    EXPECT_EQ(page->resultCountText(), "101 results") << "what the service holds, not what the store matched";
}

TEST_F(SearchViewTest, LeavingThePageCancelsItsDelayedSearchButNotAReturnSearch) {
    // Leaves one result from another query, before the gate is in place. Whether the list later
    // holds one result or three tells if a "budget" search was applied.
    QCoro::waitFor(service.search(QStringLiteral("launch"), std::nullopt));
    service.setBeforePageForTesting([this](int) { gate.acquire(); });
    text.setText(QStringLiteral("budget"));
    {
        // The text was set before this page existed. A page made over a text that is already there
        // begins a pause for it too, so advancing the clock starts the search.
        auto page = makePage();
        clock->advance(0.25);
        page->fireDueSearch();
        EXPECT_TRUE(service.isSearching());
    }
    // The page is gone by now and the search was held all the while, so it meets its cancellation
    // only after this.
    gate.release();
    waitForSearchToEnd();
    ASSERT_EQ(service.results().size(), 1u) << "the delayed search of a page that went away is dropped";

    {
        auto page = makePage();
        // The page is destroyed right after starting the search. A search by Return does not
        // depend on the page that asked for it, unlike the delayed one above.
        page->searchNow();
    }
    gate.release(2);
    waitForSearchToEnd();
    EXPECT_EQ(service.results().size(), 3u) << "a search started by Return runs to its end";
}

}  // namespace
}  // namespace quorix
