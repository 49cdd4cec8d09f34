// Searching a real store: matching, limits, the person filter, order, and reading one moment.
#include "search/search_run.h"

#include "search_store.h"
#include "support/core_application.h"
#include "support/store_sql.h"

#include <QSet>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using test::SearchStore;

// Keeps the order of the results, so comparing the returned list checks the sort order together
// with the matching.
QStringList texts(const SearchSnapshot& snapshot) {
    QStringList out;
    for (const auto& result : snapshot.results) out << result.text;
    return out;
}

// For searches that are expected to succeed. A failure is recorded with the store's own
// description and an empty snapshot is returned, so the calling test runs on and its later checks
// fail too. Tests that expect an error call runSearch directly.
SearchSnapshot search(SearchStore& store, const QString& query, const std::optional<QString>& speaker = std::nullopt,
                      const SearchRunOptions& options = {}) {
    auto found = runSearch(*store.container, query, speaker, options);
    EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().storeError.description().toStdString());
    return found ? *found : SearchSnapshot{};
}

// The minutes rise with each insertion, so every expected list is the reverse of the order in
// which the rows were made.
TEST(SearchRun, MatchesTextIgnoringCaseAndDiacriticsWithTheQueryAsTyped) {
    SearchStore store;
    store.statement(QStringLiteral("Crème Brûlée for dessert"), 1);
    store.statement(QStringLiteral("CREME BRULEE again"), 2);
    store.statement(QStringLiteral("Brûlée first"), 3);
    store.statement(QStringLiteral("Straße names"), 4);
    store.summary(QStringLiteral("Décision: crème"), 5);
    store.save();
    struct Case {
        const char* name;
        QString query;
        QStringList expected;  // newest first
    };
    // The case with a leading blank tells a trimmed query from one used as typed: " brulee" needs
    // a blank before the word, so "Brûlée first", where the word opens the text, is left out,
    // while the query "BRÛLÉE" finds it.
    const std::vector<Case> cases = {
        {"plain lower case finds accents and capitals", QStringLiteral("creme brulee"),
         {"CREME BRULEE again", "Crème Brûlée for dessert"}},
        {"accents in the query find plain text", QStringLiteral("BRÛLÉE"),
         {"Brûlée first", "CREME BRULEE again", "Crème Brûlée for dessert"}},
        {"surrounding spaces are part of the query", QStringLiteral(" brulee"),
         {"CREME BRULEE again", "Crème Brûlée for dessert"}},
        {"summaries match the same way", QStringLiteral("decision"), {"Décision: crème"}},
        {"sharp s", QStringLiteral("strasse"), {"Straße names"}},
        {"nothing", QStringLiteral("tiramisu"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts(search(store, c.query)), c.expected) << c.name;
    }
}

// The two limits are counted apart: statements never use up places meant for summaries, and going
// over either one alone sets hitLimit.
TEST(SearchRun, KeepsAtMostAHundredStatementsAndFiftySummaries) {
    struct Case {
        int statements;
        int summaries;
        int shownStatements;
        int shownSummaries;
        bool hitLimit;
    };
    // The first case fills both limits exactly and must not count as a hit, so a full list alone
    // is not enough to set the flag; there has to be one more match. In the last case 129
    // statements exceed their limit while the single summary is still shown.
    const Case cases[] = {
        {100, 50, 100, 50, false},
        {101, 0, 100, 0, true},
        {0, 51, 0, 50, true},
        {3, 51, 3, 50, true},
        {129, 1, 100, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.statements << " statements, " << c.summaries << " summaries");
        SearchStore store;
        for (int i = 0; i < c.statements; ++i) store.statement(QStringLiteral("budget line %1").arg(i), i);
        // Summaries start at minute 1000, after the latest possible statement at 128, so the last
        // result is a statement whenever the case has any.
        for (int i = 0; i < c.summaries; ++i) store.summary(QStringLiteral("budget summary %1").arg(i), 1000 + i);
        // The newest row of all does not match, so it must neither take a place nor count towards
        // the limit.
        store.statement(QStringLiteral("unrelated"), 5000);
        store.save();
        const SearchSnapshot snapshot = search(store, QStringLiteral("Budget"));
        int statements = 0;
        int summaries = 0;
        for (const auto& result : snapshot.results) {
            (result.type == SearchResult::ResultType::transcript ? statements : summaries)++;
        }
        EXPECT_EQ(statements, c.shownStatements);
        EXPECT_EQ(summaries, c.shownSummaries);
        EXPECT_EQ(snapshot.hitLimit, c.hitLimit);
        if (c.statements > 0) {
            EXPECT_EQ(snapshot.results.back().text, QStringLiteral("budget line %1").arg(c.statements - c.shownStatements))
                << "the newest statements are kept";
        }
    }
}

// The filter is applied to matching rows, so a limit on the rows read would return too few. Ada's
// hundredth newest statement is number 301, which means going through the 699 matches from 999
// down to 301 before the list is full.
TEST(SearchRun, PersonFilterReadsAsManyPagesAsItNeeds) {
    SearchStore store;
    auto ada = store.speaker(QStringLiteral("Ada"));
    auto bob = store.speaker(QStringLiteral("Bob"));
    // 1000 matching statements by others; every seventh is Ada's, by linked name or by label.
    QStringList adas;
    for (int i = 0; i < 1000; ++i) {
        const QString text = QStringLiteral("roadmap %1").arg(i);
        if (i % 7 == 0) {
            // Multiples of 14 reach Ada through the linked speaker although their label is
            // "Unknown". The other multiples of 7 are linked to Bob and reach her through the
            // label alone.
            if (i % 14 == 0) {
                store.statement(text, i, QStringLiteral("Unknown"), ada);
            } else {
                store.statement(text, i, QStringLiteral("Ada"), bob);  // the label counts when the name differs
            }
            // The minute grows with i, so prepending builds the expected list newest first.
            adas.prepend(text);
        } else {
            store.statement(text, i, QStringLiteral("ada"), bob);  // case matters
        }
    }
    store.summary(QStringLiteral("roadmap summary"), 2000);
    store.save();

    const SearchSnapshot snapshot = search(store, QStringLiteral("roadmap"), QStringLiteral("Ada"));
    // The summary at minute 2000 is newer than every statement and comes first; once it is taken
    // off, the rest can be compared with Ada's statements alone.
    QStringList statements = texts(snapshot);
    ASSERT_FALSE(statements.isEmpty());
    EXPECT_EQ(statements.takeFirst(), "roadmap summary") << "summaries are not filtered";
    EXPECT_EQ(statements, adas.mid(0, 100)) << "the newest 100 of Ada's 143";
    // Ada has 143 matches, from 0 to 994 in steps of 7, so 43 are left over after the first
    // hundred.
    EXPECT_TRUE(snapshot.hitLimit);
    for (const auto& result : snapshot.results) {
        if (result.type == SearchResult::ResultType::transcript) {
            // The name shown is the linked speaker's even where the label made the row match, so a
            // row found by the label "Ada" reports "Bob".
            EXPECT_TRUE(result.speakerName == QStringLiteral("Ada") || result.speakerName == QStringLiteral("Bob"));
        }
    }
}

// The filter is the single composed character, while the first label spells it as a letter and a
// combining mark. Both are the same text in canonical form and must match. Blanks are not trimmed,
// so the second label is a different name.
TEST(SearchRun, PersonFilterComparesCanonicalForms) {
    SearchStore store;
    store.statement(QStringLiteral("standup notes"), 1, QStringLiteral("Zoe\u0308"));  // decomposed
    store.statement(QStringLiteral("standup plans"), 2, QStringLiteral("Zoë "));       // trailing blank
    store.save();
    EXPECT_EQ(texts(search(store, QStringLiteral("standup"), QStringLiteral("Zo\u00EB"))), QStringList{"standup notes"});
}

TEST(SearchRun, ResultsCarryTheirValuesAndSummariesComeFirstOnEqualDates) {
    SearchStore store;
    auto meeting = store.meeting(QStringLiteral("Weekly sync"));
    auto ada = store.speaker(QStringLiteral("Ada"));
    // Shares minute 10 with the summary below and is inserted before it, so the summary's first
    // place cannot come from the order of insertion.
    auto linked = store.statement(QStringLiteral("launch on Monday"), 10, QStringLiteral("Speaker 1"), ada, meeting);
    store.statement(QStringLiteral("launch later"), 5);
    store.summary(QStringLiteral("We agreed to launch"), 10, meeting);
    store.save();

    const SearchSnapshot snapshot = search(store, QStringLiteral("launch"));
    ASSERT_EQ(snapshot.results.size(), 3u);
    const SearchResult& summary = snapshot.results[0];
    EXPECT_EQ(summary.type, SearchResult::ResultType::summary);
    EXPECT_FALSE(summary.speakerName.has_value());
    EXPECT_EQ(summary.meetingTitle, QStringLiteral("Weekly sync"));
    EXPECT_EQ(summary.meetingID, meeting->id());
    EXPECT_FALSE(summary.transcriptID.has_value());
    const SearchResult& statement = snapshot.results[1];
    EXPECT_EQ(statement.type, SearchResult::ResultType::transcript);
    // The linked speaker's name takes the place of the label "Speaker 1".
    EXPECT_EQ(statement.speakerName, QStringLiteral("Ada"));
    EXPECT_EQ(statement.transcriptID, linked->id());
    EXPECT_EQ(statement.meetingID, meeting->id());
    EXPECT_EQ(statement.date, test::minute(10));
    const SearchResult& loose = snapshot.results[2];
    EXPECT_EQ(loose.speakerName, QStringLiteral("Unknown")) << "the label when no speaker is linked";
    EXPECT_FALSE(loose.meetingID.has_value());
    EXPECT_FALSE(loose.meetingTitle.has_value());
    // The same summary gets another id in a second search, so a result's id cannot be used to find
    // it again after searching anew.
    EXPECT_NE(search(store, QStringLiteral("launch")).results[0].id, summary.id) << "every result is new";
}

// One search has to read all its pages from the same state of the store. Every fourth of the 400
// rows is Ada's, which makes exactly 100 and fills the limit without going over it.
TEST(SearchRun, RowsSavedBetweenPagesNeitherRepeatNorAppear) {
    SearchStore store;
    QStringList expected;
    for (int i = 0; i < 400; ++i) {
        store.statement(QStringLiteral("retro %1").arg(i), 1000 + i, i % 4 == 0 ? QStringLiteral("Ada") : QStringLiteral("Bob"));
        if (i % 4 == 0) expected.prepend(QStringLiteral("retro %1").arg(i));
    }
    store.save();

    // Between the first and second page another connection saves rows that sort before and after
    // the rows already read.
    SearchRunOptions options;
    options.beforePage = [&store](int page) {
        // Pages count from 0, so 1 is the second page. Acting on that page alone makes the rows be
        // saved once, after the first page has been read.
        if (page != 1) return;
        auto writer = store.container->makeContext();
        // A failed assertion inside the callback leaves only the callback, and the search goes on
        // without the new rows.
        ASSERT_TRUE(writer.has_value());
        for (int i = 0; i < 64; ++i) {
            // The rows already stored lie at minutes 1000 to 1399. Even numbers go to 5000 to 5062
            // and odd ones to 1 to 63, so 32 new rows sort before them and 32 after.
            const int at = i % 2 == 0 ? 5000 + i : i;  // newer than all, older than all
            auto row = Transcript::create(QStringLiteral("retro new %1").arg(i), test::minute(at), test::minute(at),
                                          AudioSource::microphone);
            row->setSpeakerLabel(QStringLiteral("Ada"));
            (*writer)->insert(row);
        }
        ASSERT_TRUE((*writer)->save().has_value());
    };
    const SearchSnapshot snapshot = search(store, QStringLiteral("retro"), QStringLiteral("Ada"), options);
    EXPECT_EQ(texts(snapshot), expected) << "exactly the store as it was when the search began";
    // A single new row of Ada's counted in would be match 101 and set the flag.
    EXPECT_FALSE(snapshot.hitLimit);
    // A search begun afterwards finds all 64, which proves that the rows were really saved and
    // matched the filter.
    EXPECT_EQ(search(store, QStringLiteral("retro new"), QStringLiteral("Ada")).results.size(), 64u);
}

TEST(SearchRun, StopsWhenCancelledAndReportsStoreFailures) {
    SearchStore store;
    // None of these statements passes the filter for Ada, so cancellation has to be noticed on
    // rows that yield no result as well.
    for (int i = 0; i < 300; ++i) store.statement(QStringLiteral("metric %1").arg(i), i, QStringLiteral("Bob"));
    store.save();
    int checks = 0;
    SearchRunOptions options;
    // Answers false five times and true from the sixth call on. A count of exactly 6 therefore
    // shows that the search stopped at the first true and did not ask again.
    options.isCancelled = [&checks] { return ++checks > 5; };
    const auto cancelled = runSearch(*store.container, QStringLiteral("metric"), QStringLiteral("Ada"), options);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().cancelled);
    EXPECT_EQ(checks, 6) << "a cancellation is seen at the next statement";

    // A store whose statement table another program renamed fails with the store's own error.
    test::runSqlOnStoreFile(store.container->storePath(), "ALTER TABLE \"Transcript\" RENAME TO \"Elsewhere\"");
    const auto failed = runSearch(*store.container, QStringLiteral("metric"), std::nullopt);
    ASSERT_FALSE(failed.has_value());
    // Callers tell the two outcomes apart by this flag: storeError describes a real failure, while
    // a cancelled search is no fault of the store.
    EXPECT_FALSE(failed.error().cancelled);
    EXPECT_TRUE(failed.error().storeError.description().contains(QStringLiteral("Transcript")))
        << failed.error().storeError.description().toStdString();
}

}  // namespace
}  // namespace quorix
