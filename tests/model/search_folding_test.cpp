// The folded copies behind `contains` on statement and summary texts, and read transactions.
#include "model/meeting_summary.h"
#include "model/transcript.h"
#include "store_fixture.h"
#include "support/store_sql.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

using test::at;
using TF = Transcript::Fields;

// Gives the tests a search by text, raw access to the store file, and a way to close and open the
// store again within one test.
class SearchFoldingTest : public test::StoreTest {
protected:
    // Returns the matching texts in order of start time, so results can be compared as whole
    // lists. A failed fetch marks the test as failed and gives an empty list, so an isEmpty check
    // alone would not notice it.
    QStringList textsContaining(const std::shared_ptr<ModelContext>& in, const QString& needle) {
        auto rows = in->fetch(FetchDescriptor<Transcript>(TF::text.contains(needle), {TF::startTime.ascending()}));
        EXPECT_TRUE(rows.has_value());
        QStringList texts;
        if (rows) {
            for (const auto& row : *rows) texts << row->text();
        }
        return texts;
    }

    // Runs SQL on the store file with a connection of its own, outside the store's code.
    void runRaw(const char* sql) {
        test::runSqlOnStoreFile(storePath(), sql);
    }

    // Lets go of the contexts before the container and of everything before opening, so the new
    // container starts from what the file holds. If opening fails, container and context stay
    // null.
    void reopen() {
        otherContexts.clear();
        context.reset();
        container.reset();
        auto opened = ModelContainer::open({.storePath = storePath()});
        ASSERT_TRUE(opened.has_value()) << opened.error().description().toStdString();
        container = *opened;
        context = container->mainContext();
    }
};

// The needles differ from the text in case and accents, so a match such as "creme brulee" in
// "Crème brûlée" shows that both sides are folded. Each change is searched before its save, where
// only the object has the new text, and after it, where the stored copy must have followed.
TEST_F(SearchFoldingTest, FoldedCopyFollowsEverySaveAndPendingChange) {
    auto statement = Transcript::create(QStringLiteral("Crème brûlée at NOON"), at(0), at(1), AudioSource::microphone);
    context->insert(statement);
    EXPECT_EQ(textsContaining(context, QStringLiteral("creme brulee")).size(), 1) << "an unsaved insert is found";
    save(context);
    EXPECT_EQ(textsContaining(freshContext(), QStringLiteral("CRÈME")).size(), 1);

    statement->setText(QStringLiteral("Tea at four"));
    EXPECT_TRUE(textsContaining(context, QStringLiteral("creme")).isEmpty()) << "an unsaved edit is searched by its new text";
    save(context);
    auto reader = freshContext();
    // The old word must be gone from the stored copy too; a copy written only on insert would
    // still match here.
    EXPECT_TRUE(textsContaining(reader, QStringLiteral("creme")).isEmpty());
    EXPECT_EQ(textsContaining(reader, QStringLiteral("TEA")), QStringList{QStringLiteral("Tea at four")});

    auto summary = MeetingSummary::create(QStringLiteral("Décisions prises"), {}, {}, QStringLiteral("claude"),
                                          QStringLiteral("m"), nullptr);
    context->insert(summary);
    save(context);
    auto summaries = freshContext()->fetch(
        FetchDescriptor<MeetingSummary>(MeetingSummary::Fields::summaryText.contains(QStringLiteral("decisions"))));
    ASSERT_TRUE(summaries.has_value());
    EXPECT_EQ(summaries->size(), 1u);
}

// Both cases damage the same saved statement and then open the store again. The second builds on
// what the first opening repaired, since it updates the column that the first case dropped.
TEST_F(SearchFoldingTest, OpeningFillsFoldedCopiesOfOlderOrDifferentlyFoldedStores) {
    struct Case {
        const char* name;
        const char* damage;  // what the store file looked like before this build opened it
    };
    const Case cases[] = {
        {"store made before the folded column",
         "DROP TABLE \"Transcript_text_trigrams\"; DROP TRIGGER \"Transcript_text_trigrams_insert\";"
         "DROP TRIGGER \"Transcript_text_trigrams_update\"; DROP TRIGGER \"Transcript_text_trigrams_delete\";"
         "ALTER TABLE \"Transcript\" DROP COLUMN \"text_folded\";"
         "DELETE FROM quorix_metadata WHERE key = 'searchFoldingVersion';"},
        {"store folded by another folding version",
         "UPDATE \"Transcript\" SET \"text_folded\" = 'stale';"
         "UPDATE quorix_metadata SET value = '0' WHERE key = 'searchFoldingVersion';"},
    };
    // One row is enough, and its accented letters matter: "uberweisung" matches only through a
    // properly folded copy.
    context->insert(Transcript::create(QStringLiteral("Überweisung geprüft"), at(0), at(1), AudioSource::microphone));
    save(context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is closed before its file is altered, so the damage is in place when reopen
        // runs the opening code. The resets inside reopen then find nothing left to release.
        context.reset();
        container.reset();
        runRaw(c.damage);
        reopen();
        EXPECT_EQ(textsContaining(context, QStringLiteral("uberweisung")).size(), 1);
        // In the second case this word was written over the folded copy. Finding it would mean the
        // old copy survived the opening.
        EXPECT_TRUE(textsContaining(context, QStringLiteral("stale")).isEmpty());
    }
}

TEST_F(SearchFoldingTest, ReadTransactionSeesOneMomentUntilItEnds) {
    context->insert(Transcript::create(QStringLiteral("first plan"), at(0), at(1), AudioSource::microphone));
    save(context);
    auto reader = freshContext();
    {
        // The transaction lasts as long as this variable, so the inner block is what ends it. The
        // reader's search inside the block must miss the save made meanwhile by the other context,
        // and the one after the block must find both plans.
        auto transaction = ReadTransaction::begin(reader);
        ASSERT_TRUE(transaction.has_value()) << transaction.error().description().toStdString();
        context->insert(Transcript::create(QStringLiteral("second plan"), at(2), at(3), AudioSource::microphone));
        save(context);
        EXPECT_EQ(textsContaining(reader, QStringLiteral("plan")), QStringList{QStringLiteral("first plan")});
    }
    EXPECT_EQ(textsContaining(reader, QStringLiteral("plan")).size(), 2) << "the next read sees the later save";
}

}  // namespace
}  // namespace quorix
