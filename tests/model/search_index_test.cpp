// The substring index beside the folded copies: a `contains` answered through it finds exactly
// what the plain scan finds, the index follows every save, and a store written without it gets it.
#include "model/meeting_summary.h"
#include "model/search_index.h"
#include "model/search_indexer.h"
#include "model/sqlite_connection.h"
#include "model/text_folding.h"
#include "model/transcript.h"
#include "store_fixture.h"
#include "support/store_sql.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

namespace quorix {
namespace {

using test::at;
using TF = Transcript::Fields;

const char* const kIndexes[] = {"Transcript_text_trigrams", "MeetingSummary_summaryText_trigrams"};

// One number from SQL run on the store file through a connection of its own.
qint64 rawNumber(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_stmt* statement = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    } else {
        ADD_FAILURE() << sql.toStdString() << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

class SearchIndexTest : public test::StoreTest {
protected:
    void add(const QString& text, int minute) {
        context->insert(Transcript::create(text, at(minute), at(minute + 1), AudioSource::microphone));
    }

    QStringList found(const std::shared_ptr<ModelContext>& in, const Predicate<Transcript>& predicate) {
        auto rows = in->fetch(FetchDescriptor<Transcript>(predicate, {TF::startTime.ascending()}));
        EXPECT_TRUE(rows.has_value());
        QStringList texts;
        if (rows) {
            for (const auto& row : *rows) texts << row->text();
        }
        return texts;
    }

    // What the folding containment says, row by row, without the store.
    static QStringList expected(const QStringList& texts, const QString& needle, bool containing) {
        const std::string folded = foldForSearch(needle.toStdString());
        QStringList out;
        for (const QString& text : texts) {
            if (containsFolded(foldForSearch(text.toStdString()), folded) == containing) out << text;
        }
        return out;
    }

    // Once the background pass has indexed what is pending, the index agrees with its table row
    // for row (FTS5's own check against the content).
    void expectIndexesInStep() {
        waitUntilIndexed();
        for (const char* index : kIndexes) {
            SCOPED_TRACE(index);
            test::runSqlOnStoreFile(storePath(), QStringLiteral("INSERT INTO \"%1\" (\"%1\", rank) VALUES ('integrity-check', 1)")
                                                     .arg(QLatin1String(index))
                                                     .toUtf8()
                                                     .constData());
        }
    }

    qint64 pendingRows() {
        return rawNumber(storePath(), QStringLiteral("SELECT (SELECT COUNT(*) FROM \"Transcript_text_trigrams_pending\") + "
                                                     "(SELECT COUNT(*) FROM \"MeetingSummary_summaryText_trigrams_pending\")"));
    }

    // Waits (generously) for the store's background pass to index every pending row.
    void waitUntilIndexed() {
        QDeadlineTimer deadline(20'000);
        while (pendingRows() > 0 && !deadline.hasExpired()) QThread::msleep(10);
        ASSERT_EQ(pendingRows(), 0) << "still pending after 20 s";
    }

    qint64 indexedRows(const char* trigram) {
        return rawNumber(storePath(), QStringLiteral("SELECT COUNT(*) FROM \"Transcript_text_trigrams\" WHERE "
                                                     "\"Transcript_text_trigrams\" MATCH '\"%1\"'")
                                          .arg(QLatin1String(trigram)));
    }
};

TEST_F(SearchIndexTest, FindsExactlyWhatTheFoldedScanFinds) {
    const QStringList texts = {
        QStringLiteral("Crème brûlée for the ZEPHYR team"),
        QStringLiteral("zephyrs are winds"),
        QStringLiteral("Die STRASSE und die Straße"),
        QStringLiteral("Überweisung geprüft"),
        QStringLiteral("résumé attached, RÉSUMÉ signed"),
        QStringLiteral("한국어 회의록"),
        QStringLiteral("she said \"ship it\" AND NEAR OR not*"),
        QStringLiteral("ab"),
        QStringLiteral("the budget in 2026: 100% sure_thing"),
        QStringLiteral("an incredibly long sentence that keeps going with many different words so that a long "
                       "query has more trigrams than the index is asked for"),
    };
    for (int i = 0; i < texts.size(); ++i) add(texts[i], i);
    // Enough rows holding "budget" that its candidates are too many for the index: that word is
    // scanned, the rarer ones are read from the index.
    QStringList all = texts;
    for (int i = 0; i < SearchIndex::kCandidateLimit + 10; ++i) {
        all << QStringLiteral("budget line %1").arg(i);
        add(all.back(), 100 + i);
    }
    save(context);

    const char* const queries[] = {
        "zephyr", "ZEPHYR", "Zephyrs", "creme brulee", "CRÈME", "strasse", "Straße", "uberweisung", "ÜBER",
        "resume", "RÉSUMÉ,", "회의", "한국어 회", "\"ship it\"", "AND NEAR", "not*", "100%", "sure_thing",
        "ab", "b", "é", "a", "budget", "budget line 2049", "get lin", "qwertyuiop", "\"", "\"\"\"",
        "keeps going with many different words so that a long query has",
        "keeps going with many different words so that a short query has",
    };
    auto reader = freshContext();
    for (const char* query : queries) {
        const QString needle = QString::fromUtf8(query);
        SCOPED_TRACE(query);
        QStringList matches = found(reader, TF::text.contains(needle));
        QStringList others = found(reader, !TF::text.contains(needle));
        EXPECT_EQ(matches, expected(all, needle, true));
        EXPECT_EQ(others, expected(all, needle, false));
        auto count = reader->fetchCount(FetchDescriptor<Transcript>(TF::text.contains(needle)));
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(*count, matches.size());
    }
}

TEST_F(SearchIndexTest, FollowsInsertsEditsDeletesAndRolledBackSaves) {
    auto kept = Transcript::create(QStringLiteral("the zephyr plan"), at(0), at(1), AudioSource::microphone);
    auto dropped = Transcript::create(QStringLiteral("quixotic numbers"), at(2), at(3), AudioSource::microphone);
    context->insert(kept);
    context->insert(dropped);
    context->insert(MeetingSummary::create(QStringLiteral("Décisions quixotiques"), {}, {}, QStringLiteral("claude"),
                                           QStringLiteral("m"), nullptr));
    save(context);
    expectIndexesInStep();

    kept->setText(QStringLiteral("the mistral plan"));
    EXPECT_EQ(found(context, TF::text.contains(QStringLiteral("MISTRAL"))).size(), 1) << "an unsaved edit is searched";
    EXPECT_TRUE(found(context, TF::text.contains(QStringLiteral("zephyr"))).isEmpty());
    save(context);
    context->remove(dropped);
    save(context);
    expectIndexesInStep();
    EXPECT_EQ(indexedRows("zep"), 0);
    EXPECT_EQ(indexedRows("str"), 1);
    EXPECT_EQ(indexedRows("qui"), 0);
    auto reader = freshContext();
    EXPECT_EQ(found(reader, TF::text.contains(QStringLiteral("Mistral"))), QStringList{QStringLiteral("the mistral plan")});
    EXPECT_TRUE(found(reader, TF::text.contains(QStringLiteral("zephyr"))).isEmpty());
    EXPECT_TRUE(found(reader, TF::text.contains(QStringLiteral("quixotic"))).isEmpty());

    kept->setText(QStringLiteral("the sirocco plan"));
    context->failNextSavesForTesting(1, QStringLiteral("disk full"));
    EXPECT_FALSE(context->save().has_value());
    expectIndexesInStep();
    EXPECT_EQ(indexedRows("sir"), 0) << "a rolled-back save leaves the index as it was";
    save(context);
    expectIndexesInStep();
    EXPECT_EQ(found(freshContext(), TF::text.contains(QStringLiteral("sirocco"))).size(), 1);
}

// A statement outside a save (another program, a repair by hand) leaves its rows pending: they are
// searched like indexed ones, every edit and delete of them keeps the index sound, and the pass
// after the next save indexes them.
TEST_F(SearchIndexTest, RowsWrittenOutsideASaveAreSearchedUntilThePassAfterTheNextSaveIndexesThem) {
    add(QStringLiteral("the zephyr plan"), 0);
    add(QStringLiteral("the quixotic plan"), 1);
    save(context);
    // Inserted, edited and deleted in one transaction without a save; an indexed row edited twice
    // and one deleted.
    test::runSqlOnStoreFile(
        storePath(),
        "BEGIN;"
        "INSERT INTO \"Transcript\" (\"id\", \"text\", \"text_folded\", \"startTime\", \"endTime\") "
        "VALUES (randomblob(16), 'Zephyr outside', 'zephyr outside', 0, 1);"
        "INSERT INTO \"Transcript\" (\"id\", \"text\", \"text_folded\", \"startTime\", \"endTime\") "
        "VALUES (randomblob(16), 'gone', 'gone', 0, 1);"
        "UPDATE \"Transcript\" SET \"text_folded\" = 'gone again' WHERE \"text\" = 'gone';"
        "DELETE FROM \"Transcript\" WHERE \"text\" = 'gone';"
        "UPDATE \"Transcript\" SET \"text\" = 'the zephyr mistral plan', \"text_folded\" = 'the zephyr mistral plan' "
        "WHERE \"text\" = 'the zephyr plan';"
        "UPDATE \"Transcript\" SET \"text\" = 'the mistral plan', \"text_folded\" = 'the mistral plan' "
        "WHERE \"text\" = 'the zephyr mistral plan';"
        "DELETE FROM \"Transcript\" WHERE \"text\" = 'the quixotic plan';"
        "COMMIT;");
    EXPECT_EQ(rawNumber(storePath(), QStringLiteral("SELECT COUNT(*) FROM \"Transcript_text_trigrams_pending\"")), 2);

    auto reader = freshContext();
    EXPECT_EQ(found(reader, TF::text.contains(QStringLiteral("zephyr"))), QStringList{QStringLiteral("Zephyr outside")});
    EXPECT_EQ(found(reader, TF::text.contains(QStringLiteral("mistral"))), QStringList{QStringLiteral("the mistral plan")});
    EXPECT_TRUE(found(reader, TF::text.contains(QStringLiteral("quixotic"))).isEmpty());
    EXPECT_TRUE(found(reader, TF::text.contains(QStringLiteral("gone"))).isEmpty());

    add(QStringLiteral("a later note"), 2);
    save(context);
    expectIndexesInStep();
    EXPECT_EQ(indexedRows("zep"), 1);
    EXPECT_EQ(indexedRows("mis"), 1);
    EXPECT_EQ(found(freshContext(), TF::text.contains(QStringLiteral("zephyr"))), QStringList{QStringLiteral("Zephyr outside")});
}

// Indexing what is pending reads the pending rows, not the table: one new row costs the same
// work (SQLite's virtual-machine steps, counted) beside a few indexed rows as beside thousands.
TEST_F(SearchIndexTest, CatchingUpReadsThePendingRowsOnly) {
    auto connection = SqliteConnection::open(storePath(), false);
    ASSERT_TRUE(connection.has_value());
    sqlite3* db = (*connection)->handle();
    auto addRows = [&](int count) {
        test::runSqlOnStoreFile(storePath(), QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                            "WHERE i < %1) INSERT INTO \"Transcript\" (\"id\", \"text\", "
                                                            "\"text_folded\", \"startTime\", \"endTime\") SELECT "
                                                            "randomblob(16), 'row ' || i, 'row ' || i, i, i FROM n")
                                                 .arg(count)
                                                 .toUtf8()
                                                 .constData());
    };
    auto stepsToCatchUp = [&] {
        qint64 steps = 0;
        sqlite3_progress_handler(db, 1, [](void* counter) { return ++*static_cast<qint64*>(counter), 0; }, &steps);
        EXPECT_TRUE((*connection)->execute("BEGIN IMMEDIATE").has_value());
        EXPECT_TRUE(SearchIndex::catchUp(**connection, 1'000'000).has_value());
        EXPECT_TRUE((*connection)->execute("COMMIT").has_value());
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        return steps;
    };
    addRows(10);
    stepsToCatchUp();
    addRows(1);
    const qint64 besideFew = stepsToCatchUp();
    addRows(20'000);
    stepsToCatchUp();
    addRows(1);
    const qint64 besideMany = stepsToCatchUp();
    EXPECT_LT(besideMany, 2 * besideFew + 100) << "beside a few rows: " << besideFew;
    EXPECT_EQ(rawNumber(storePath(), QStringLiteral("SELECT COUNT(*) FROM \"Transcript_text_trigrams_pending\"")), 0);
    expectIndexesInStep();
    EXPECT_EQ(indexedRows("row"), 20'012);
}

// Saves leave their rows pending for the store's own pass, which indexes them once the saves
// pause; before, during and after that pass every search finds exactly what the folded scan finds.
TEST_F(SearchIndexTest, APassOffTheSavesIndexesTheirRowsWhileSearchesStayExact) {
    const char* const queries[] = {"zephyr", "numbers 10", "report 1", "qwertyuiop"};
    QStringList all;
    auto reader = freshContext();
    auto expectExact = [&] {
        for (const char* query : queries) {
            SCOPED_TRACE(query);
            const QString needle = QString::fromUtf8(query);
            EXPECT_EQ(found(reader, TF::text.contains(needle)), expected(all, needle, true));
        }
    };
    int savesLeavingRows = 0;
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 50; ++i) {
            const int n = batch * 50 + i;
            all << (n % 97 == 5 ? QStringLiteral("Zéphyr report %1").arg(n) : QStringLiteral("weekly numbers %1").arg(n));
            add(all.back(), n);
        }
        save(context);
        if (pendingRows() > 0) ++savesLeavingRows;
        SCOPED_TRACE(batch);
        expectExact();
        // Now and then the saves pause long enough for the pass to run beside the searches.
        if (batch % 5 == 4) {
            QThread::msleep(static_cast<unsigned long>(SearchIndexer::kQuiet.count()) + 20);
            expectExact();
        }
    }
    EXPECT_GT(savesLeavingRows, 0) << "every save indexed its own rows";
    expectIndexesInStep();
    EXPECT_EQ(indexedRows("num") + indexedRows("zep"), all.size());
    expectExact();
}

// Closing the store in the middle of a pass loses and doubles nothing: each chunk moves its rows
// from the pending table into the index in one transaction, and the next opening carries on.
TEST_F(SearchIndexTest, ClosingTheStoreMidPassLosesAndDoublesNothing) {
    context.reset();
    container.reset();
    constexpr int kRows = 60'000;
    test::runSqlOnStoreFile(storePath(), QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                        "WHERE i < %1) INSERT INTO \"Transcript\" (\"id\", \"text\", "
                                                        "\"text_folded\", \"startTime\", \"endTime\") SELECT "
                                                        "randomblob(16), 'row ' || i, 'row ' || i, i, i FROM n")
                                             .arg(kRows)
                                             .toUtf8()
                                             .constData());
    ASSERT_EQ(pendingRows(), kRows);
    auto reopen = [&] {
        auto opened = ModelContainer::open({.storePath = storePath()});
        ASSERT_TRUE(opened.has_value()) << opened.error().description().toStdString();
        container = *opened;
    };
    reopen();  // the pass for what an earlier run left pending starts shortly
    QDeadlineTimer deadline(20'000);
    while (pendingRows() == kRows && !deadline.hasExpired()) {
    }
    container.reset();  // mid-pass, unless the pass was quicker than this thread
    const qint64 left = pendingRows();
    EXPECT_EQ(indexedRows("row") + left, kRows);

    reopen();
    context = container->mainContext();
    expectIndexesInStep();
    EXPECT_EQ(indexedRows("row"), kRows);
}

TEST_F(SearchIndexTest, OpeningIndexesAStoreWrittenWithoutTheIndex) {
    add(QStringLiteral("Überweisung an Zephyr geprüft"), 0);
    add(QStringLiteral("nothing else"), 1);
    save(context);
    context.reset();
    container.reset();
    QString damage;
    for (const char* index : kIndexes) {
        damage += QStringLiteral("DROP TABLE \"%1\"; DROP TRIGGER \"%1_insert\"; DROP TRIGGER \"%1_update\"; "
                                 "DROP TRIGGER \"%1_delete\";")
                      .arg(QLatin1String(index));
    }
    test::runSqlOnStoreFile(storePath(), damage.toUtf8().constData());

    auto opened = ModelContainer::open({.storePath = storePath()});
    ASSERT_TRUE(opened.has_value()) << opened.error().description().toStdString();
    container = *opened;
    context = container->mainContext();
    expectIndexesInStep();
    EXPECT_EQ(indexedRows("zep"), 1);
    EXPECT_EQ(found(context, TF::text.contains(QStringLiteral("uberweisung an zephyr"))).size(), 1);
    add(QStringLiteral("a later zephyr"), 2);
    save(context);
    waitUntilIndexed();
    EXPECT_EQ(indexedRows("zep"), 2) << "the triggers are back as well";
}

}  // namespace
}  // namespace quorix
