// Statements saved while the store cannot take them: a full disk, or another program holding the
// store's write lock. The rows are kept and saved once the store takes them again, exactly once.
#include "transcription_fixture.h"

#include "support/full_disk_vfs.h"

#include <sqlite3.h>

namespace quorix::test {
namespace {

class StatementSaving : public TranscriptionFixture {
protected:
    void SetUp() override {
        FullDiskVfs::install();
        TranscriptionFixture::SetUp();
        // As the application does: a context of its own that never waits for the store's lock.
        auto made = container->makeContext();
        ASSERT_TRUE(made.has_value());
        statements = *made;
        statements->setWaitsForLocks(false);
        TranscriptionEnvironment env = environment();
        env.modelContext = [this] { return statements; };
        service = std::make_unique<TranscriptionService>(env);
    }
    void TearDown() override {
        FullDiskVfs::setFull(false);
        if (holder != nullptr) sqlite3_close(holder);
        TranscriptionFixture::TearDown();
    }

    void transcribe(const QString& words, double at) {
        engine->script(ScriptableSpeechEngine::returns({SpeechResult{words, {}}}));
        const int before = engine->calls();
        service->enqueueChunk(seconds(5.0), AudioSource::microphone, kT0.addSecs(static_cast<qint64>(at)), std::nullopt);
        ASSERT_TRUE(waitForEngineCalls(before + 1));
        ASSERT_TRUE(waitIdle());
    }
    // Retries as the service's timer does, until the kept rows are stored (the store's own
    // indexing may hold the write lock for a moment right after the trouble ends).
    bool savedByRetries() {
        return waitUntil([&] {
            service->retryUnsavedStatements();
            return service->unsavedStatementCount() == 0;
        });
    }
    int stored(const QString& words) {
        auto found = container->mainContext()->fetch(FetchDescriptor<Transcript>(Transcript::Fields::text == words));
        EXPECT_TRUE(found.has_value());
        if (!found) return -1;
        for (const auto& row : *found) {
            EXPECT_NE(row->meeting(), nullptr) << words.toStdString();
        }
        return static_cast<int>(found->size());
    }

    struct Trouble {
        const char* name;
        std::function<void(StatementSaving&)> begin;
        std::function<void(StatementSaving&)> end;
    };
    static std::vector<Trouble> troubles() {
        return {
            {"full disk", [](StatementSaving&) { FullDiskVfs::setFull(true); },
             [](StatementSaving&) { FullDiskVfs::setFull(false); }},
            {"store held by another program",
             [](StatementSaving& t) {
                 ASSERT_EQ(sqlite3_open(t.dir.filePath("Quorix.store").toUtf8().constData(), &t.holder), SQLITE_OK);
                 sqlite3_busy_timeout(t.holder, 10'000);  // the store's own indexing holds it for milliseconds
                 ASSERT_EQ(sqlite3_exec(t.holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
             },
             [](StatementSaving& t) {
                 ASSERT_EQ(sqlite3_exec(t.holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
                 sqlite3_close(t.holder);
                 t.holder = nullptr;
             }},
        };
    }

    std::shared_ptr<ModelContext> statements;
    sqlite3* holder = nullptr;
};

TEST_F(StatementSaving, RowsKeptThroughTroubleAreSavedOnceWithTheirMeetingWhenItEnds) {
    load();
    currentMeeting = makeMeeting(QStringLiteral("Weekly"))->id();
    int failures = 0;
    int persisted = 0;
    QObject::connect(service.get(), &TranscriptionService::transcriptPersistFailed, [&] { ++failures; });
    QObject::connect(service.get(), &TranscriptionService::transcriptPersisted, [&] { ++persisted; });
    int at = 0;
    for (const Trouble& trouble : troubles()) {
        SCOPED_TRACE(trouble.name);
        const QString first = QString::fromUtf8(trouble.name) + QStringLiteral(": first");
        const QString second = QString::fromUtf8(trouble.name) + QStringLiteral(": second");
        const qint64 countBefore = service->transcriptCount();
        trouble.begin(*this);
        const int waits = FullDiskVfs::lockWaitsOnThisThread();
        transcribe(first, at += 10);
        transcribe(second, at += 10);
        service->retryUnsavedStatements();
        // Saves and retries fail at once: the main thread never waits for another program's lock.
        EXPECT_EQ(FullDiskVfs::lockWaitsOnThisThread(), waits);
        EXPECT_EQ(service->unsavedStatementCount(), 2);
        EXPECT_EQ(stored(first), 0);
        EXPECT_EQ(stored(second), 0);
        EXPECT_GE(failures, 2);

        trouble.end(*this);
        persisted = 0;
        ASSERT_TRUE(savedByRetries());
        EXPECT_EQ(stored(first), 1);
        EXPECT_EQ(stored(second), 1);
        EXPECT_EQ(service->transcriptCount(), countBefore + 2);
        EXPECT_EQ(persisted, 1);  // the health monitor hears that saving works again

        // Later saves and retries store nothing twice.
        transcribe(QString::fromUtf8(trouble.name) + QStringLiteral(": after"), at += 10);
        service->retryUnsavedStatements();
        EXPECT_EQ(stored(first), 1);
        EXPECT_EQ(stored(second), 1);
    }
}

// The user deletes the last minutes while their statements wait for the store: they are not
// stored afterwards.
TEST_F(StatementSaving, RowsKeptOverADeletedPeriodAreNotSavedLater) {
    load();
    currentMeeting = makeMeeting(QStringLiteral("Weekly"))->id();
    FullDiskVfs::setFull(true);
    transcribe(QStringLiteral("kept"), 10);
    transcribe(QStringLiteral("deleted"), 100);
    ASSERT_EQ(service->unsavedStatementCount(), 2);
    service->discardSpeechBetween(kT0.addSecs(60), kT0.addSecs(200));
    EXPECT_EQ(service->unsavedStatementCount(), 1);
    FullDiskVfs::setFull(false);
    ASSERT_TRUE(savedByRetries());
    EXPECT_EQ(stored(QStringLiteral("kept")), 1);
    EXPECT_EQ(stored(QStringLiteral("deleted")), 0);
}

}  // namespace
}  // namespace quorix::test
