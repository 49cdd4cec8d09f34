/*
 * Runs a model context against a store and checks object identity, pending work, ordering, failed
 * saves and changes made through two contexts. Most tests change objects through the fixture's
 * context, then read through a second one, which tells what reached the database from what is
 * still pending in memory. Failing or competing saves are brought about by a test hook, a SQLite
 * trigger or another thread. The closing part covers visitValues, which hands column values to a
 * callback instead of building a list of objects.
 */
#include "model/chat_message.h"
#include "model/meeting.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "store_fixture.h"

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <semaphore>
#include <thread>

namespace quorix {
namespace {

using test::at;
using TF = Transcript::Fields;

class ContextTest : public test::StoreTest {
protected:
    // Inserts without saving, so each test decides when the row reaches the database. A statement
    // runs for 20 seconds from `minute`, so two calls with the same minute tie on end time as well
    // as on start time.
    std::shared_ptr<Transcript> statement(const QString& text, int minute) {
        auto t = Transcript::create(text, at(minute), at(minute).addSecs(20), AudioSource::microphone);
        context->insert(t);
        return t;
    }
};

TEST_F(ContextTest, SameRowThroughOneContextIsOneObjectThroughTwoIsTwo) {
    auto inserted = statement("hello", 0);
    save(context);

    auto first = context->fetch<Transcript>();
    auto second = context->fetch<Transcript>(FetchDescriptor<Transcript>(TF::id == inserted->id()));
    ASSERT_EQ(first->size(), 1u);
    ASSERT_EQ(second->size(), 1u);
    // These compare shared pointers, not contents: both the plain fetch and the one with a
    // predicate must hand back the object that was inserted.
    EXPECT_EQ(first->front(), inserted);
    EXPECT_EQ(second->front(), inserted);

    // A second context builds its own object for the row. Sharing one between contexts would let
    // an unsaved edit in one show up in the other.
    auto other = freshContext();
    auto elsewhere = other->model<Transcript>(inserted->id());
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(elsewhere, inserted);
    EXPECT_EQ(elsewhere->id(), inserted->id());
    EXPECT_EQ(elsewhere->modelContext(), other);
}

TEST_F(ContextTest, FetchSeesUnsavedInsertsChangesAndDeletions) {
    auto kept = statement("kept", 0);
    auto renamed = statement("old words", 1);
    auto dropped = statement("dropped", 2);
    save(context);

    // From here one insert, one edit and one deletion are pending on top of three saved rows.
    auto added = statement("added", 3);
    renamed->setText("new words");
    context->remove(dropped);
    EXPECT_TRUE(context->hasChanges());

    // There is no sort key, so rows come in insertion order and `renamed` stands before `added`.
    // The text of `dropped` does not match in any case; its removal shows in the count below.
    auto rows = context->fetch<Transcript>(FetchDescriptor<Transcript>(TF::text.contains("words") || TF::text == "added"));
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0), renamed);
    EXPECT_EQ(rows->at(1), added);
    // Three saved, plus one added, minus one removed gives 3. The database also holds 3 rows at
    // this point, but a different three, which is why the text is checked through the other
    // context too.
    EXPECT_EQ(*context->fetchCount<Transcript>(), 3);

    // Nothing of it reached the database.
    auto other = freshContext();
    EXPECT_EQ(*other->fetchCount<Transcript>(), 3);
    EXPECT_EQ(other->model<Transcript>(renamed->id())->text(), "old words");

    save(context);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(*freshContext()->fetchCount<Transcript>(), 3);
    // The caller's pointer outlives the row: the object stays usable and reports itself deleted,
    // while a lookup by its id finds nothing.
    EXPECT_TRUE(dropped->isDeleted());
    EXPECT_EQ(context->model<Transcript>(dropped->id()), nullptr);
}

TEST_F(ContextTest, SortKeysLimitAndOffset) {
    // "a" and "b" share minute 5 and go in as b, then a, so the text key has to reorder them and
    // insertion order cannot pass for it.
    statement("b", 5);
    statement("a", 5);
    statement("c", 1);
    statement("d", 9);
    save(context);

    struct Case {
        const char* name;
        std::vector<SortKey<Transcript>> sort;
        std::optional<qint64> limit;
        std::optional<qint64> offset;
        QStringList expected;
    };
    // The offset is taken before the limit: sorted by text the rows are a, b, c, d, so offset 1
    // drops "a" and limit 2 then keeps "b" and "c". An offset of 3 with no limit leaves "d".
    const std::vector<Case> cases = {
        {"start ascending, text breaks ties", {TF::startTime.ascending(), TF::text.ascending()}, {}, {}, {"c", "a", "b", "d"}},
        {"start descending, text descending", {TF::startTime.descending(), TF::text.descending()}, {}, {}, {"d", "b", "a", "c"}},
        {"limit 1 gives the first of the order only", {TF::startTime.descending()}, 1, {}, {"d"}},
        {"offset skips the first", {TF::text.ascending()}, 2, 1, {"b", "c"}},
        {"offset without limit", {TF::text.ascending()}, {}, 3, {"d"}},
    };
    for (const Case& c : cases) {
        FetchDescriptor<Transcript> d;
        d.sortBy = c.sort;
        d.fetchLimit = c.limit;
        d.fetchOffset = c.offset;
        auto rows = context->fetch(d);
        ASSERT_TRUE(rows.has_value()) << c.name;
        QStringList texts;
        for (const auto& t : *rows) texts << t->text();
        EXPECT_EQ(texts, c.expected) << c.name;
    }
}

TEST_F(ContextTest, RowsThatTieFollowTheDirectionOfTheFirstKey) {
    // Three statements written in the same millisecond, then one unsaved: insertion order is the
    // only thing that tells them apart.
    statement("first", 5);
    statement("second", 5);
    statement("third", 5);
    save(context);
    // Left pending, so that a fetch has to rank a row held in memory against saved rows with equal
    // keys.
    statement("unsaved", 5);

    struct Case {
        const char* name;
        std::vector<SortKey<Transcript>> sort;
        std::optional<qint64> limit;
        QStringList expected;
    };
    // Ties follow insertion order when the first key ascends or there is none, and the reverse
    // when it descends. The last case adds an ascending end time, which ties too and so does not
    // turn the order round. With limit 1 the answer is the unsaved row, so the limit has to apply
    // after pending inserts are merged in; limiting the saved rows alone would give "third".
    const std::vector<Case> cases = {
        {"no sort key", {}, {}, {"first", "second", "third", "unsaved"}},
        {"oldest first", {TF::startTime.ascending()}, {}, {"first", "second", "third", "unsaved"}},
        {"newest first", {TF::startTime.descending()}, {}, {"unsaved", "third", "second", "first"}},
        {"newest first, limit 1", {TF::startTime.descending()}, 1, {"unsaved"}},
        {"newest first, then a tying ascending key", {TF::startTime.descending(), TF::endTime.ascending()}, {},
         {"unsaved", "third", "second", "first"}},
    };
    for (const Case& c : cases) {
        FetchDescriptor<Transcript> d;
        d.sortBy = c.sort;
        d.fetchLimit = c.limit;
        auto rows = context->fetch(d);
        ASSERT_TRUE(rows.has_value()) << c.name;
        QStringList texts;
        for (const auto& t : *rows) texts << t->text();
        EXPECT_EQ(texts, c.expected) << c.name;
    }
}

TEST_F(ContextTest, FailedSaveLeavesDatabaseUnchangedAndKeepsPendingWork) {
    auto existing = statement("existing", 0);
    save(context);

    auto doomed = statement("doomed", 2);
    save(context);

    auto added = statement("added", 1);
    existing->setText("edited");
    context->remove(doomed);
    // Makes one save fail with this message. The count of 1 is used up by the save on the next
    // line, so the later one goes through.
    context->failNextSavesForTesting(1, "disk full");
    auto failed = context->save();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, StoreError::Code::saveFailed);
    EXPECT_TRUE(failed.error().description().contains("disk full"));

    auto other = freshContext();
    // The database still has "existing" and "doomed", with the old text: neither the insert, the
    // edit nor the deletion got in.
    EXPECT_EQ(*other->fetchCount<Transcript>(), 2);
    EXPECT_EQ(other->model<Transcript>(existing->id())->text(), "existing");
    EXPECT_TRUE(other->model<Transcript>(doomed->id()));
    EXPECT_TRUE(context->hasChanges());
    // Seen from the context that failed, the count is 2 for another reason: two saved, plus
    // "added", minus "doomed".
    EXPECT_EQ(*context->fetchCount<Transcript>(), 2);

    // Nothing is redone before this second attempt. The insert, the edit and the deletion must all
    // have stayed pending through the failure to land now.
    save(context);
    auto after = freshContext();
    EXPECT_EQ(*after->fetchCount<Transcript>(), 2);
    EXPECT_FALSE(after->model<Transcript>(doomed->id()));
    EXPECT_EQ(after->model<Transcript>(existing->id())->text(), "edited");
    EXPECT_TRUE(after->model<Transcript>(added->id()));
}

TEST_F(ContextTest, SaveFailureFromTheDatabaseRollsBackEveryWrite) {
    statement("first", 0);
    auto second = statement("second", 1);
    auto other = freshContext();
    ASSERT_TRUE(other);
    (void)second;
    // A trigger that refuses the second row stands in for a failing disk: the first insert has
    // already gone in when the save fails.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().toUtf8().constData(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 10'000);  // the store's search indexer may hold the write lock a moment
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER refuse BEFORE INSERT ON \"Transcript\" WHEN NEW.\"text\" = 'second' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto failed = context->save();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message.contains("refused"));
    // Zero, not one: "first" was written before the trigger refused "second", so the rollback has
    // to take it back out.
    EXPECT_EQ(*other->fetchCount<Transcript>(), 0);
    EXPECT_TRUE(context->hasChanges());

    ASSERT_EQ(sqlite3_exec(raw, "DROP TRIGGER refuse;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    // With the trigger gone the same two inserts go in. Had the failed attempt marked "first" as
    // saved, this would store just one row.
    save(context);
    EXPECT_EQ(*other->fetchCount<Transcript>(), 2);
}

TEST_F(ContextTest, SaveAfterRunsItsCheckAndTheWriteInOneTransaction) {
    statement("first", 0);
    save(context);

    // A declined check writes nothing and keeps what it did pending.
    std::shared_ptr<Transcript> unwanted;
    // The check's return value decides whether anything is written. Declining is no error: the
    // result holds a value, and that value is false.
    auto declined = context->saveAfter([&] {
        unwanted = statement("unwanted", 1);
        return false;
    });
    ASSERT_TRUE(declined.has_value());
    EXPECT_FALSE(*declined);
    EXPECT_EQ(*freshContext()->fetchCount<Transcript>(), 1);
    EXPECT_TRUE(context->hasChanges());
    // Takes back the insert left pending by the declined check. Otherwise the next saveAfter would
    // write it too and the counts below would be one too high.
    context->remove(unwanted);

    // Another context's save asked while the check runs lands only after this save: what the
    // check read is still true when the write goes in.
    std::binary_semaphore racerStarted(0);
    // Empty means the racer did not get as far as a finished save, which is kept apart from a save
    // that finished with an error.
    std::optional<std::expected<void, StoreError>> racerSaved;
    std::thread racer;
    std::optional<qint64> countInCheck;
    auto saved = context->saveAfter([&] {
        // Started from inside the check, so that its save competes with one already under way. It
        // makes its own context from the shared container, and signals just before saving, so the
        // wait below ends when the attempt is about to begin.
        racer = std::thread([&] {
            auto other = container->makeContext();
            if (!other) return;
            (*other)->insert(Transcript::create("racer", at(5), at(5).addSecs(20), AudioSource::microphone));
            racerStarted.release();
            racerSaved = (*other)->save();
        });
        racerStarted.acquire();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for the racer to try its save
        // Counted after the pause and before "second" is inserted, so the answer is 1 if the
        // racer's row has been held back and 2 if it has slipped in.
        countInCheck = *context->fetchCount<Transcript>();
        statement("second", 2);
        return true;
    });
    // The join has to come before racerSaved is read, since the other thread writes it without a
    // lock.
    racer.join();
    ASSERT_TRUE(saved.has_value()) << saved.error().description().toStdString();
    EXPECT_TRUE(*saved);
    EXPECT_EQ(countInCheck, 1) << "the racer's row is not there while the check runs";
    ASSERT_TRUE(racerSaved.has_value());
    EXPECT_TRUE(racerSaved->has_value()) << "the racer's save waited and then went in";
    // "first", "second" and "racer" make three. The declined "unwanted" was removed while pending
    // and is not among them.
    EXPECT_EQ(*freshContext()->fetchCount<Transcript>(), 3);
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(ContextTest, RefetchShowsOtherContextsSavesUnlessEditedHere) {
    auto quiet = statement("quiet", 0);
    auto edited = statement("edited", 1);
    save(context);

    auto other = freshContext();
    // The other context loads and edits its own copies, so `quiet` and `edited` still show their
    // old text until this context fetches again.
    other->model<Transcript>(quiet->id())->setText("quiet, changed elsewhere");
    other->model<Transcript>(edited->id())->setText("changed elsewhere");
    save(other);

    edited->setText("edited here");
    auto rows = context->fetch<Transcript>();
    ASSERT_TRUE(rows.has_value());
    // The same object comes back with new text: a fetch refreshes objects in place, so pointers
    // held by callers see the change too. An object with an unsaved edit is skipped, or the
    // refresh would wipe out what was set here.
    EXPECT_EQ(rows->at(0), quiet);
    EXPECT_EQ(quiet->text(), "quiet, changed elsewhere");
    EXPECT_EQ(edited->text(), "edited here");
}

// A save writes only the properties set through its own context: a tag or rename saved by the
// main context keeps the voice print another context (the voice-print renewal) saved meanwhile,
// and the other way round.
TEST_F(ContextTest, AnUpdateWritesOnlyThePropertiesThisContextChanged) {
    auto speaker = Speaker::create("Ada", false);
    speaker->setEmbeddings({QByteArray("old print")});
    speaker->setSampleCount(1);
    context->insert(speaker);
    auto tagged = statement("tagged", 0);
    tagged->setSpeakerEmbeddingData(QByteArray("old embedding"));
    save(context);

    // The renewal's context reads the rows, and saves new prints while the main context holds
    // the old ones in memory.
    auto renewal = freshContext();
    renewal->model<Transcript>(tagged->id())->setSpeakerEmbeddingData(QByteArray("renewed embedding"));
    auto renewedSpeaker = renewal->model<Speaker>(speaker->id());
    renewedSpeaker->setEmbeddings({QByteArray("renewed print")});
    renewedSpeaker->setSampleCount(2);
    save(renewal);

    // The main context tags the statement and renames the speaker, then saves.
    tagged->setSpeaker(speaker);
    tagged->setText("tagged, edited");
    speaker->setName("Ada Lovelace");
    // Writing whole rows here would put the old prints and the sample count of 1 back over the
    // renewal's values. The two contexts have changed different properties of the same two rows,
    // so both sets of changes must survive.
    save(context);

    // Checked on reread objects, since those held by either context may still carry values from
    // before the other's save.
    const auto statementNow = reread(tagged);
    EXPECT_EQ(statementNow->speakerEmbeddingData(), std::optional<QByteArray>("renewed embedding"));
    EXPECT_EQ(statementNow->text(), "tagged, edited");
    ASSERT_TRUE(statementNow->speaker());
    EXPECT_EQ(statementNow->speaker()->id(), speaker->id());
    const auto speakerNow = reread(speaker);
    EXPECT_EQ(speakerNow->embeddings(), QList<QByteArray>{QByteArray("renewed print")});
    EXPECT_EQ(speakerNow->sampleCount(), 2);
    EXPECT_EQ(speakerNow->name(), "Ada Lovelace");

    // The renewal's next save (from its stale copy of the name) keeps the rename, and a
    // property both contexts set keeps the later save's value.
    renewal->model<Transcript>(tagged->id())->setSpeakerEmbeddingData(std::nullopt);
    renewedSpeaker->setSampleCount(3);
    save(renewal);
    EXPECT_EQ(reread(speaker)->name(), "Ada Lovelace");
    EXPECT_EQ(reread(speaker)->sampleCount(), 3);
    EXPECT_EQ(reread(tagged)->speakerEmbeddingData(), std::nullopt);
    EXPECT_EQ(reread(tagged)->text(), "tagged, edited");

    // A property set again after a save is written again (the record of changes starts anew).
    tagged->setConfidence(0.5);
    save(context);
    EXPECT_EQ(reread(tagged)->confidence(), 0.5);
    // Saving the confidence must not bring an earlier embedding back from this context's copy: the
    // renewal cleared it, and this context has not set it since its first save.
    EXPECT_EQ(reread(tagged)->speakerEmbeddingData(), std::nullopt);
}

TEST_F(ContextTest, RemovingAnUnsavedInsertDropsItWithoutTrace) {
    auto never = statement("never saved", 0);
    context->remove(never);
    // The insert and the removal cancel out, so there is no deletion pending for a row the
    // database has not seen. The object is still marked deleted for whoever holds it.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(never->isDeleted());
    save(context);
    EXPECT_EQ(*freshContext()->fetchCount<Transcript>(), 0);
}

TEST_F(ContextTest, ObjectsCreatedButNeverInsertedAreNotStored) {
    // Creating an object does not tie it to a context; insert does. Until then a save passes it
    // by, and its modelContext is null.
    auto loose = ChatMessage::create("user", "hello");
    EXPECT_EQ(loose->modelContext(), nullptr);
    save(context);
    EXPECT_EQ(*context->fetchCount<ChatMessage>(), 0);
}

}  // namespace
}  // namespace quorix

namespace quorix {
namespace {

class ValueVisitTest : public test::StoreTest {};

TEST_F(ValueVisitTest, HandsOverTheAskedColumnsOfEachSelectedRowIncludingUnsavedWork) {
    auto meeting = Meeting::create(QStringLiteral("Weekly"), test::at(0), MeetingType::conversation);
    context->insert(meeting);
    auto first = Transcript::create(QStringLiteral("one"), test::at(1), test::at(2), AudioSource::microphone);
    auto second = Transcript::create(QStringLiteral("two"), test::at(3), test::at(4), AudioSource::systemAudio);
    context->insert(first);
    context->insert(second);
    first->setMeeting(meeting);
    save(context);
    auto third = Transcript::create(QStringLiteral("three"), test::at(5), test::at(6), AudioSource::microphone);
    context->insert(third);  // unsaved: still visited

    std::vector<QVariantList> rows;
    FetchDescriptor<Transcript> newestFirst;
    newestFirst.sortBy = {TF::startTime.descending()};
    // Columns are asked for by index, and each row carries their values in the order asked: here
    // [0] is the id, [1] the start time and [2] the meeting. The callback returns true to go on to
    // the next row.
    const auto visited = context->visitValues(
        newestFirst,
        {Transcript::kId, Transcript::kStartTime, Transcript::kMeeting}, [&](const QVariantList& row) {
            rows.push_back(row);
            return true;
        });
    ASSERT_TRUE(visited.has_value());
    ASSERT_EQ(rows.size(), 3u);
    // Newest first puts the unsaved third statement (minute 5) at 0, the second (minute 3) at 1
    // and the first (minute 1) at 2. A to-one reference arrives as the id of the object it points
    // to.
    EXPECT_EQ(rows[0][0].toUuid(), third->id());
    EXPECT_EQ(rows[2][0].toUuid(), first->id());
    EXPECT_EQ(rows[2][1].toDateTime(), test::at(1));
    EXPECT_EQ(rows[2][2].toUuid(), meeting->id());
    EXPECT_FALSE(rows[1][2].isValid());  // no meeting

    int seen = 0;
    // Two rows match, but the first call makes `seen` 1, and 1 < 1 is false, which stops the
    // visit. Stopping early still counts as success; a column index that does not exist, as below,
    // is an error.
    ASSERT_TRUE(context->visitValues(FetchDescriptor<Transcript>(TF::audioSourceRaw == QStringLiteral("microphone")),
                                     {Transcript::kText}, [&](const QVariantList&) { return ++seen < 1; }));
    EXPECT_EQ(seen, 1);  // stopped after the first row
    EXPECT_FALSE(context->visitValues(FetchDescriptor<Transcript>(), {99}, [](const QVariantList&) { return true; }));
}

}  // namespace
}  // namespace quorix
