#include "model/meeting.h"
#include "model/transcript.h"
#include "store_fixture.h"
#include "support/event_loop.h"
#include "support/full_disk_vfs.h"

#include <sqlite3.h>

namespace quorix {
namespace {

using test::at;
using test::FullDiskVfs;
using MF = Meeting::Fields;

// A store whose disk can fill up and free again between two statements, and a second connection
// to its file that can hold the write lock as another program would.
class StoreTroubleTest : public test::StoreTest {
protected:
    void SetUp() override {
        FullDiskVfs::install();
        test::StoreTest::SetUp();
    }
    void TearDown() override {
        FullDiskVfs::setFull(false);
        if (holder != nullptr) sqlite3_close(holder);
    }

    std::shared_ptr<Transcript> statement(const std::shared_ptr<ModelContext>& in, const QString& text, int minute) {
        auto t = Transcript::create(text, at(minute), at(minute).addSecs(20), AudioSource::microphone);
        in->insert(t);
        return t;
    }
    // Another program's write transaction on the store file.
    void holdWriteLock() {
        ASSERT_EQ(sqlite3_open(storePath().toUtf8().constData(), &holder), SQLITE_OK);
        sqlite3_busy_timeout(holder, 10'000);  // the store's own indexing holds the lock for milliseconds
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void releaseWriteLock() { ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }

    qint64 savedCount(const QString& text) {
        auto rows = freshContext()->fetchCount<Transcript>(FetchDescriptor<Transcript>(Transcript::Fields::text == text));
        EXPECT_TRUE(rows.has_value());
        return rows ? *rows : -1;
    }

    sqlite3* holder = nullptr;
};

// Every way a context meets a full disk (a save, a fetch that shows unsaved rows, a save whose
// preparation fetches) fails and leaves no transaction open: the saves after it fail for want
// of space, never for a transaction left behind, and the first save once space is back stores
// every row kept meanwhile, once.
TEST_F(StoreTroubleTest, AFullDiskFailsEachSaveCleanlyAndTheKeptRowsAreSavedOnceSpaceReturns) {
    auto meeting = Meeting::create("Standup", at(0), MeetingType::conversation);
    context->insert(meeting);
    save(context);

    FullDiskVfs::setFull(true);
    auto first = statement(context, "first", 1);
    auto failed = context->save();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message.contains("full")) << failed.error().description().toStdString();

    // Fetches run over the unsaved row in a savepoint that the full disk cannot release.
    (void)context->fetch(FetchDescriptor<Meeting>(MF::id == meeting->id()));
    (void)context->fetchCount<Transcript>();
    auto prepared = context->saveAfter([&] {
        (void)context->fetch(FetchDescriptor<Meeting>(MF::id == meeting->id()));
        return true;
    });
    EXPECT_FALSE(prepared.has_value());

    auto second = statement(context, "second", 2);
    failed = context->save();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message.contains("full")) << failed.error().description().toStdString();
    EXPECT_TRUE(context->hasChanges());

    FullDiskVfs::setFull(false);
    save(context);
    EXPECT_EQ(savedCount("first"), 1);
    EXPECT_EQ(savedCount("second"), 1);
    EXPECT_FALSE(context->hasChanges());
}

// A context that must not hold up its thread fails at once while another program holds the
// write lock (it never waits for the lock), keeps its rows, and saves them once the lock is free.
TEST_F(StoreTroubleTest, ASaveThatCannotGetTheLockFailsAndKeepsItsRowsForALaterSave) {
    auto statements = freshContext();
    statements->setWaitsForLocks(false);
    holdWriteLock();

    const int waits = FullDiskVfs::lockWaitsOnThisThread();
    statement(statements, "while locked", 1);
    auto failed = statements->save();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(FullDiskVfs::lockWaitsOnThisThread(), waits) << "the save waited for the lock";
    EXPECT_TRUE(failed.error().message.contains("locked")) << failed.error().description().toStdString();
    EXPECT_TRUE(statements->hasChanges());

    releaseWriteLock();
    // The store's own indexing may take the lock for a moment first: retry as a service would.
    ASSERT_TRUE(test::waitUntil([&] { return statements->save().has_value(); }));
    EXPECT_EQ(savedCount("while locked"), 1);
    save(statements);
    EXPECT_EQ(savedCount("while locked"), 1);
}

}  // namespace
}  // namespace quorix
