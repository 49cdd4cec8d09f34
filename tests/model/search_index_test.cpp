// The substring index beside the folded copies: a `contains` answered through it finds exactly
// what the plain scan finds, the index follows every save, and a store written without it gets it.
#include "model/meeting_summary.h"
#include "model/search_index.h"
#include "model/text_folding.h"
#include "model/transcript.h"
#include "store_fixture.h"
#include "support/store_sql.h"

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

    // The index agrees with its table row for row (FTS5's own check against the content).
    void expectIndexesInStep() {
        for (const char* index : kIndexes) {
            SCOPED_TRACE(index);
            test::runSqlOnStoreFile(storePath(), QStringLiteral("INSERT INTO \"%1\" (\"%1\", rank) VALUES ('integrity-check', 1)")
                                                     .arg(QLatin1String(index))
                                                     .toUtf8()
                                                     .constData());
        }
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
// searched like indexed ones, every edit and delete of them keeps the index sound, and the next save
// indexes them.
TEST_F(SearchIndexTest, RowsWrittenOutsideASaveAreSearchedUntilTheNextSaveIndexesThem) {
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
    EXPECT_EQ(rawNumber(storePath(), QStringLiteral("SELECT COUNT(*) FROM \"Transcript_text_trigrams_pending\"")), 0);
    expectIndexesInStep();
    EXPECT_EQ(indexedRows("zep"), 1);
    EXPECT_EQ(indexedRows("mis"), 1);
    EXPECT_EQ(found(freshContext(), TF::text.contains(QStringLiteral("zephyr"))), QStringList{QStringLiteral("Zephyr outside")});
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
    EXPECT_EQ(indexedRows("zep"), 2) << "the triggers are back as well";
}

}  // namespace
}  // namespace quorix
