// The search service's state: supersession, clearing, cancellation, failures.
#include "search/search_service.h"

#include "search_store.h"
#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/store_sql.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using test::SearchStore;

// Reads what the service holds at the moment of the call, in its order, so a test can compare
// before and after a search.
QStringList texts(const SearchService& service) {
    QStringList out;
    for (const auto& result : service.results()) out << result.text;
    return out;
}

// Runs the service on a real store with two statements, each found by its own word, so the results
// tell which search was applied. Tests that need a search to be under way hold it at a gate on its
// pool thread.
class SearchServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        // Held searches occupy pool threads; leave room for the ones that run.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(4, QThreadPool::globalInstance()->maxThreadCount()));
        store.statement(QStringLiteral("alpha one"), 1);
        store.statement(QStringLiteral("beta two"), 2);
        store.save();
        // The service asks for the container through this function, so the pointer may be filled
        // in after configure and a test can take the store away later by resetting it.
        service.configure(SearchEnvironment{[this] { return container; },
                                            [this](const StoreError& error) { reports << error.description(); }});
        container = store.container;
    }

    void TearDown() override {
        // The gates have to open before the wait below, because a search still held at its gate
        // could not finish and the wait would run out.
        for (auto& gate : gates) gate.release(100);  // no search stays held
        test::waitUntil([this] { return !service.isSearching(); });
    }

    // Every search waits before its first page until the test opens its gate (in the order the
    // searches arrived).
    void holdSearches() {
        // The hook runs on the searching thread for every page, and holding page 0 alone lets the
        // rest run freely once the gate is open. Searches started after this call each take the
        // next gate, so a test can hold at most four.
        service.setBeforePageForTesting([this](int page) {
            if (page == 0) gates[held++].acquire();
        });
    }

    SearchStore store;
    std::shared_ptr<ModelContainer> container;
    SearchService service;
    QStringList reports;
    QSemaphore gates[4];
    // Raised on pool threads and polled by the test, hence atomic. It goes up just before the gate
    // is acquired, so held == 1 means that the first search has arrived and has read nothing yet.
    std::atomic_int held{0};
};

TEST_F(SearchServiceTest, ABlankQueryEmptiesTheResultsWithoutSearching) {
    QCoro::waitFor(service.search(QStringLiteral("alpha"), std::nullopt));
    ASSERT_EQ(texts(service), QStringList{"alpha one"});
    // Created after the first search has ended, so it records only what the blank query causes.
    QSignalSpy searching(&service, &SearchService::isSearchingChanged);
    QCoro::waitFor(service.search(QStringLiteral(" \n\t"), std::nullopt));
    EXPECT_TRUE(service.results().empty());
    EXPECT_TRUE(searching.isEmpty()) << "no background work";
    EXPECT_FALSE(service.errorMessage().has_value());
}

TEST_F(SearchServiceTest, WithoutAStoreASearchLeavesTheResults) {
    QCoro::waitFor(service.search(QStringLiteral("alpha"), std::nullopt));
    // Drops the fixture's pointer only; the store itself stays open through its own. A missing
    // store is treated differently from a failing one, which would empty the results.
    container.reset();
    QCoro::waitFor(service.search(QStringLiteral("beta"), std::nullopt));
    EXPECT_EQ(texts(service), QStringList{"alpha one"});
    EXPECT_FALSE(service.isSearching());
}

TEST_F(SearchServiceTest, ANewerSearchWinsAndKeepsSearchingUntilItsOwnOutcome) {
    holdSearches();
    QCoro::Task<> first = service.search(QStringLiteral("alpha"), std::nullopt);
    // The task starts running when it is called, without being awaited. Waiting for its arrival
    // before the second call makes sure that gates[0] belongs to the first search and gates[1] to
    // the second.
    ASSERT_TRUE(test::waitUntil([this] { return held == 1; }));
    QCoro::Task<> second = service.search(QStringLiteral("beta"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([this] { return held == 2; }));
    EXPECT_TRUE(service.isSearching());

    gates[0].release();  // the first goes on and only meets its cancellation
    QCoro::waitFor(std::move(first));
    EXPECT_TRUE(service.isSearching()) << "still searching for the second call";
    EXPECT_TRUE(service.results().empty());
    gates[1].release();
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(texts(service), QStringList{"beta two"});
    EXPECT_FALSE(service.isSearching());
}

TEST_F(SearchServiceTest, ClearAbandonsTheRunningSearchAtOnce) {
    // Gives clear() something to empty, and runs before holdSearches() so that it does not take a
    // gate.
    QCoro::waitFor(service.search(QStringLiteral("beta"), std::nullopt));
    holdSearches();
    QCoro::Task<> running = service.search(QStringLiteral("alpha"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([this] { return held == 1; }));
    service.clear();
    EXPECT_TRUE(service.results().empty());
    // The service counts as idle at once although the search is still waiting at its gate; clear()
    // does not wait for the thread.
    EXPECT_FALSE(service.isSearching());
    gates[0].release();
    QCoro::waitFor(std::move(running));
    EXPECT_TRUE(service.results().empty()) << "the abandoned outcome is never applied";
}

TEST_F(SearchServiceTest, CancellingTheAwaitingCallerKeepsThePreviousResults) {
    QCoro::waitFor(service.search(QStringLiteral("beta"), std::nullopt));
    holdSearches();
    // Shared between the caller and the search, and set to true when the caller no longer wants
    // the outcome. It is set while the search is held, so the search meets it once the gate opens.
    auto awaiting = std::make_shared<std::atomic_bool>(false);
    QCoro::Task<> running = service.search(QStringLiteral("alpha"), std::nullopt, awaiting);
    ASSERT_TRUE(test::waitUntil([this] { return held == 1; }));
    awaiting->store(true);
    gates[0].release();
    QCoro::waitFor(std::move(running));
    // A caller's cancellation leaves everything as it was: the old results stay, and there is
    // neither a message nor a report. A store failure changes all three.
    EXPECT_EQ(texts(service), QStringList{"beta two"});
    EXPECT_FALSE(service.isSearching());
    EXPECT_FALSE(service.errorMessage().has_value());
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(SearchServiceTest, AStoreFailureEmptiesTheResultsShowsAMessageAndReportsOnce) {
    QCoro::waitFor(service.search(QStringLiteral("beta"), std::nullopt));
    // The word "alpha" is in a statement, whose table is intact, yet the unreadable summaries make
    // the whole search fail. No partial results are shown.
    test::runSqlOnStoreFile(container->storePath(), "ALTER TABLE \"MeetingSummary\" RENAME TO \"Elsewhere\"");
    QCoro::waitFor(service.search(QStringLiteral("alpha"), std::nullopt));
    EXPECT_TRUE(service.results().empty());
    EXPECT_FALSE(service.isResultsTruncated());
    ASSERT_TRUE(service.errorMessage().has_value());
    EXPECT_TRUE(service.errorMessage()->startsWith(QStringLiteral("Search failed: "))) << service.errorMessage()->toStdString();
    EXPECT_EQ(reports.size(), 1);
    // The table is still renamed at this point. A blank query does not read the store, so it can
    // clear the message without failing again.
    QCoro::waitFor(service.search(QStringLiteral(" "), std::nullopt));
    EXPECT_FALSE(service.errorMessage().has_value()) << "the next call clears the message";
}

}  // namespace
}  // namespace quorix
