/*
 * Builds the application object on temporary folders and checks what a launch does with the store:
 * kept in memory under the harness, otherwise opened on disk, snapshotted, cleared of voice prints
 * and marked as migrated. Most tests seed a store, close it, start a message capture and only then
 * construct QuorixApp, because the migration and its log lines happen inside the constructor. The
 * later tests cover a data folder that cannot be written, a store that cannot be read, and the
 * modes of the files left behind.
 */
#include "app/quorix_app.h"

#include "app/app_delegate.h"
#include "app/store_opening.h"
#include "capture/audio_segment_sidecar_writer.h"
#include "core/app_paths.h"
#include "intelligence/context_files_service.h"
#include "core/app_settings.h"
#include "harness_environment.h"
#include "support/message_capture.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/voice_embedding.h"
#include "platform/crash/crash_client.h"
#include "support/core_application.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// Settings flag of the finished migration. Once it is true, a launch makes no snapshot and clears
// nothing.
const QString kKey = QStringLiteral("voiceProfileMigration.v1.0.22.completed");

using test::outsideHarness;

// Adds the one variable that makes QuorixApp keep its store in memory and the delegate start
// nothing.
QProcessEnvironment underHarness() {
    QProcessEnvironment environment = outsideHarness();
    environment.insert(QStringLiteral("XCTestBundlePath"), QString());
    return environment;
}

// Each test gets its own data folder, state folder and settings file.
class QuorixAppTest : public ::testing::Test {
protected:
    // The folders and the settings file are redirected before a test constructs QuorixApp, which
    // reads them during construction.
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
        qputenv("QUORIX_DATA_DIR", dataDir().toUtf8());
        qputenv("QUORIX_STATE_DIR", dir_.filePath("state").toUtf8());
        AppSettings::useStoreFile(dir_.filePath("settings.ini"));
    }
    // The environment and the settings file are process-wide, so they are put back here;
    // GoogleTest runs this even when an assertion ended the test early.
    void TearDown() override {
        AppSettings::useStoreFile({});
        qunsetenv("QUORIX_DATA_DIR");
        qunsetenv("QUORIX_STATE_DIR");
    }

    // Only a path: the fixture does not create the folder, so a test that seeds nothing sees a
    // true first launch.
    QString dataDir() const { return dir_.filePath("data"); }
    QString storePath() const { return dataDir() + "/Quorix.store"; }
    QString snapshot() const { return dataDir() + "/Quorix.backups/pre-v1.0.22-voice-profile-reset"; }
    // An absent key reads as false, so "never migrated" and "not completed" look the same.
    bool keySet() const { return AppSettings::openStore()->value(kKey, false).toBool(); }

    // A store on disk holding two speakers with voice prints, closed again.
    void seedStoreWithVoicePrints() {
        // The container is local, so the store is closed on return and the launch under test opens
        // the file afresh.
        auto opened = ModelContainer::open({.storePath = storePath()});
        ASSERT_TRUE(opened.has_value());
        auto context = (*opened)->mainContext();
        for (const char* name : {"Ada", "Grace"}) {
            auto speaker = Speaker::create(QString::fromLatin1(name), false);
            // Both samples and the average are the same 256 values of 0.5. What later checks read
            // is the sample count: 2 means the voice prints are intact, 0 means they were cleared.
            const QByteArray sample = encodeEmbedding(std::vector<float>(256, 0.5f));
            speaker->setEmbeddings({sample, sample});
            speaker->setAverageEmbedding(sample);
            speaker->setSampleCount(2);
            context->insert(speaker);
        }
        ASSERT_TRUE(context->save().has_value());
    }

    // Opens the store at the path by itself and returns one count per speaker. A store that fails
    // to open or to fetch gives an empty list, which cannot pass for the expected {2, 2}. Both
    // seeded speakers have the same count, so the fetch order does not matter.
    static std::vector<qint64> sampleCounts(const QString& path) {
        auto opened = ModelContainer::open({.storePath = path});
        if (!opened) return {};
        auto speakers = (*opened)->mainContext()->fetch<Speaker>();
        std::vector<qint64> counts;
        if (speakers) {
            for (const auto& s : *speakers) counts.push_back(s->sampleCount());
        }
        return counts;
    }

    QTemporaryDir dir_;
};

TEST_F(QuorixAppTest, UnderTheHarnessTheStoreLivesInMemoryAndNothingMigrates) {
    // Leaves voice prints on disk, so a migration that ran by mistake would have something to
    // clear.
    seedStoreWithVoicePrints();
    test::MessageCapture messages;
    QuorixApp app(underHarness());

    ASSERT_NE(app.modelContainer(), nullptr);
    EXPECT_TRUE(app.modelContainer()->configuration().inMemoryOnly);
    EXPECT_TRUE(app.modelContainer()->storePath().isEmpty());
    EXPECT_EQ(QuorixApp::sharedModelContainer(), app.modelContainer());
    EXPECT_EQ(QuorixApp::sharedModelContext(), app.modelContainer()->mainContext());
    EXPECT_FALSE(QFileInfo::exists(dataDir() + "/Quorix.backups"));
    EXPECT_FALSE(keySet());
    EXPECT_FALSE(messages.contains("Legacy voice profile"));
    EXPECT_EQ(sampleCounts(storePath()), (std::vector<qint64>{2, 2})) << "the file on disk is never touched";

    // The delegate gets the same harness environment, and launching with it must create no tray
    // item, window or service.
    app.appDelegate().applicationDidFinishLaunching(underHarness());
    EXPECT_EQ(app.appDelegate().statusItem(), nullptr);
    EXPECT_TRUE(app.appDelegate().windowKeys().isEmpty());
    EXPECT_FALSE(app.appDelegate().hasStartedServices());
}

TEST_F(QuorixAppTest, FirstLaunchSnapshotsClearsAndMarks) {
    test::MessageCapture messages;
    QuorixApp app(outsideHarness());

    EXPECT_EQ(app.modelContainer()->storePath(), storePath());
    EXPECT_TRUE(QFileInfo::exists(storePath()));
    // No store existed before this launch, so the snapshot holds its two marker files and no
    // database. Their names start with a dot, hence the Hidden filter, and sorting by name fixes
    // the order for the comparison.
    EXPECT_EQ(QDir(snapshot()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".profiles-cleared", ".snapshot-complete"}));
    EXPECT_TRUE(keySet());
    // A store without speakers still completes the migration and reports a count of 0.
    EXPECT_TRUE(messages.contains("com.quorix.app.speaker: Legacy voice profile migration cleared 0 profile(s)"));
}

TEST_F(QuorixAppTest, SnapshotKeepsTheVoicePrintsTheResetClears) {
    seedStoreWithVoicePrints();
    test::MessageCapture messages;
    {
        // The application lives only in this block, so its store is closed before the snapshot is
        // opened below.
        QuorixApp app(outsideHarness());
        auto speakers = QuorixApp::sharedModelContext()->fetch<Speaker>();
        ASSERT_TRUE(speakers.has_value());
        for (const auto& s : *speakers) EXPECT_EQ(s->sampleCount(), 0);
    }
    EXPECT_TRUE(messages.contains("Legacy voice profile migration cleared 2 profile(s)"));
    EXPECT_TRUE(QFileInfo::exists(snapshot() + "/.profiles-cleared"));
    // Counts of 2 here against 0 in the live store prove that the copy was taken before the
    // clearing.
    EXPECT_EQ(sampleCounts(snapshot() + "/Quorix.store"), (std::vector<qint64>{2, 2}));
}

TEST_F(QuorixAppTest, FailingBackupStillOpensTheStoreAndSkipsTheReset) {
    seedStoreWithVoicePrints();
    {
        // A plain file where the backup folder belongs makes creating that folder fail, even for
        // root, whom permission bits would not stop.
        QFile blocker(dataDir() + "/Quorix.backups");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    test::MessageCapture messages;
    QuorixApp app(outsideHarness());

    ASSERT_NE(QuorixApp::sharedModelContext(), nullptr);
    EXPECT_EQ(app.modelContainer()->storePath(), storePath());
    // The match stops at the colon because the text after it depends on the system's error.
    const qsizetype failure = messages.indexOf(
        "com.quorix.app.speaker: Legacy voice profile backup failed: Could not create the v1.0.22 store backup directory: ");
    EXPECT_GE(failure, 0) << messages.lines().join('\n').toStdString();
    EXPECT_FALSE(messages.contains("migration cleared"));
    auto speakers = QuorixApp::sharedModelContext()->fetch<Speaker>();
    ASSERT_TRUE(speakers.has_value());
    ASSERT_EQ(speakers->size(), 2u);
    for (const auto& s : *speakers) EXPECT_EQ(s->sampleCount(), 2) << "no reset without a backup";
    // With the flag still unset, the migration stays pending for a later launch.
    EXPECT_FALSE(keySet());
}

TEST_F(QuorixAppTest, CompletedMigrationRunsSilently) {
    seedStoreWithVoicePrints();
    // Set before the launch, while the store still holds voice prints: the flag alone decides, not
    // the store's content.
    AppSettings::openStore()->setValue(kKey, true);
    test::MessageCapture messages;
    QuorixApp app(outsideHarness());
    EXPECT_FALSE(messages.contains("Legacy voice profile"));
    EXPECT_FALSE(QFileInfo::exists(dataDir() + "/Quorix.backups"));
    auto speakers = QuorixApp::sharedModelContext()->fetch<Speaker>();
    ASSERT_TRUE(speakers.has_value());
    for (const auto& s : *speakers) EXPECT_EQ(s->sampleCount(), 2);
}

TEST_F(QuorixAppTest, TagsReportsWithTheSummaryProvider) {
    struct Case {
        // No value means the key is removed, and the tag then falls back to "none".
        std::optional<QString> stored;
        QString tag;
    };
    // The crash scope is shared by the process, so the second round also shows that a new
    // application replaces the tag "none" with "openai".
    for (const Case& c : {Case{std::nullopt, "none"}, Case{QString("openai"), "openai"}}) {
        if (c.stored) {
            AppSettings::setValue(SettingsKeys::llmProvider, *c.stored);
        } else {
            AppSettings::remove(SettingsKeys::llmProvider);
        }
        QuorixApp app(underHarness());
        const auto tags = CrashClient::shared().scope().tags;
        ASSERT_TRUE(tags.has_value());
        EXPECT_EQ(tags->value("llm_provider"), c.tag);
    }
}

// Sets or clears the folder's immutable flag: nobody, root included, can then add, remove or
// rename anything in it, nor change its mode. False when the file system or our rights refuse.
bool setImmutable(const QString& folder, bool immutable) {
    // O_DIRECTORY makes the open fail on anything but a folder, and read access is enough for the
    // two flag calls.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The current flags are read first and only the immutable bit is changed, so the folder's
        // other attributes survive.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// A file that cannot be opened gives the same empty result as an empty file. The set-aside test
// relies on this when a case has no write-ahead log.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(QuorixAppTest, UnwritableDataFolderLeavesNoStoreAndSaysWhy) {
    {
        SCOPED_TRACE("the data folder cannot be made (a file stands in its way)");
        {
            QFile blocker(dir_.filePath("blocker"));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        const QString folder = dir_.filePath("blocker/data");
        // Replaces the fixture's folder for this block only; the last line of the block restores
        // it for the read-only case.
        qputenv("QUORIX_DATA_DIR", folder.toUtf8());
        test::MessageCapture messages;
        QuorixApp app(outsideHarness());
        // A failed opening does not throw: the application object exists without a container and
        // carries the reason in startFailure.
        EXPECT_EQ(app.modelContainer(), nullptr);
        ASSERT_TRUE(app.startFailure().has_value());
        EXPECT_TRUE(app.startFailure()->startsWith("Quorix can't write to its data folder:\n" + folder + "\n"))
            << app.startFailure()->toStdString();
        EXPECT_TRUE(messages.contains("Failed to create ModelContainer: "));
        qputenv("QUORIX_DATA_DIR", dataDir().toUtf8());
    }
    {
        SCOPED_TRACE("the data folder holds a good store but is read-only");
        seedStoreWithVoicePrints();
        // Listing and bytes are recorded before the launch, so a stray side file or a changed
        // store shows up in the comparison.
        const QStringList before = QDir(dataDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QByteArray store = contents(storePath());
        // The flag is set only after seeding, since nothing can be created in the folder from here
        // on.
        if (!setImmutable(dataDir(), true)) {
            GTEST_SKIP() << "cannot make a folder immutable here (it takes root on a file system that has the flag)";
        }
        std::optional<QString> failure;
        {
            QuorixApp app(outsideHarness());
            EXPECT_EQ(app.modelContainer(), nullptr);
            // Copied out because the application is gone by the time the text is checked.
            failure = app.startFailure();
        }
        // Cleared before the checks that can end the test, because the temporary directory could
        // not delete an immutable folder.
        ASSERT_TRUE(setImmutable(dataDir(), false));
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->startsWith("Quorix can't write to its data folder:\n" + dataDir() + "\n"))
            << failure->toStdString();
        EXPECT_EQ(QDir(dataDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before)
            << "nothing is moved aside or made";
        // The bytes are compared before sampleCounts opens the store, as opening it may itself
        // write to the folder.
        EXPECT_EQ(contents(storePath()), store);
        EXPECT_EQ(sampleCounts(storePath()), (std::vector<qint64>{2, 2}));
    }
}

TEST_F(QuorixAppTest, UnreadableStoreIsSetAsideIntactAndANewOneIsMade) {
    struct Case {
        const char* name;
        QByteArray store;
        QByteArray wal;  // empty: no side file
    };
    const QByteArray garbage = QByteArray(8192, '\x5a');
    // The length of 16 takes in the terminating NUL, which completes SQLite's file signature; with
    // 4080 bytes of 0xff the file is 4096 bytes long. It passes for a database by its first bytes,
    // while the garbage case does not.
    const QByteArray badHeader = QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xff');
    const std::vector<Case> cases = {
        {"not a database", garbage, {}},
        {"a damaged header with its write-ahead log", badHeader, QByteArray(4096, '\x01')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder; otherwise the file set aside by the first case
        // would be counted in the second.
        QDir(dataDir()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dataDir()));
        for (const auto& [path, bytes] : {std::pair{storePath(), c.store}, std::pair{storePath() + "-wal", c.wal}}) {
            if (bytes.isEmpty()) continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }

        test::MessageCapture messages;
        QuorixApp app(outsideHarness());
        // Replacing an unreadable store counts as a successful start: there is a notice for the
        // user but no failure.
        ASSERT_FALSE(app.startFailure().has_value()) << app.startFailure()->toStdString();
        ASSERT_NE(app.modelContainer(), nullptr);
        EXPECT_EQ(app.modelContainer()->storePath(), storePath());
        auto speakers = app.modelContainer()->mainContext()->fetch<Speaker>();
        ASSERT_TRUE(speakers.has_value()) << "the new store is usable";
        EXPECT_TRUE(speakers->empty());

        // The pattern ends in .store, so the log set aside beside it, ending in .store-wal, is not
        // counted.
        const QStringList aside =
            QDir(dataDir()).entryList({QStringLiteral("Quorix.unreadable-*.store")}, QDir::Files, QDir::Name);
        ASSERT_EQ(aside.size(), 1) << QDir(dataDir()).entryList(QDir::Files).join(' ').toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Quorix\\.unreadable-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.store$"))
                        .match(aside.front())
                        .hasMatch())
            << aside.front().toStdString();
        const QString asidePath = dataDir() + "/" + aside.front();
        EXPECT_EQ(contents(asidePath), c.store) << "kept byte for byte";
        // For the first case both sides are empty, as no log was written.
        EXPECT_EQ(contents(asidePath + "-wal"), c.wal) << "its log goes with it";
        ASSERT_TRUE(app.storeNotice().has_value());
        EXPECT_TRUE(app.storeNotice()->contains(asidePath)) << app.storeNotice()->toStdString();
        EXPECT_TRUE(messages.contains("it was moved to " + asidePath));
    }
}

TEST(StoreOpeningAtLaunch, SettingAsideTwiceInOneSecondKeepsBoth) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString store = dir.filePath("Quorix.store");
    // A fixed time goes to both openings, so both ask for the same name: the first gets
    // 2026-03-05-140709 and the second the same with -2 appended.
    const QDateTime now(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::LocalTime);
    for (const char* bytes : {"first unreadable store", "second unreadable store"}) {
        // Clears away the new store the previous round made. A leftover log or shared-memory file
        // would otherwise sit beside the next unreadable store as if it belonged to it.
        QFile::remove(store);
        QFile::remove(store + "-wal");
        QFile::remove(store + "-shm");
        {
            QFile file(store);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(bytes).repeated(400));
        }
        auto opened = openStoreAtLaunch({.storePath = store}, store, now);
        ASSERT_TRUE(opened.has_value()) << opened.error().detail.toStdString();
        EXPECT_TRUE(opened->setAsidePath.has_value());
    }
    EXPECT_EQ(contents(dir.filePath("Quorix.unreadable-2026-03-05-140709.store")), QByteArray("first unreadable store").repeated(400));
    EXPECT_EQ(contents(dir.filePath("Quorix.unreadable-2026-03-05-140709-2.store")), QByteArray("second unreadable store").repeated(400));
}

// Everything the application writes under the data folder is the user's alone, whatever umask
// the desktop session starts it with: the store and its side files, the backup made before the
// migration, the context notes and segment sidecars.
TEST_F(QuorixAppTest, EverythingTheApplicationWritesIsPrivate) {
    // Gives the launch a store to back up, so the modes inside the snapshot are checked too.
    seedStoreWithVoicePrints();
    for (const QString& path : QDir(dataDir()).entryList(QDir::Files)) {
        ::chmod(QFile::encodeName(dataDir() + "/" + path).constData(), 0644);  // as earlier versions left them
    }
    ::umask(022);
    // Under umask 022 a file created with the usual defaults gets 644 and a folder 755, so the 600
    // and 700 expected below must be set on purpose.
    QuorixApp app(outsideHarness());
    ASSERT_NE(app.modelContainer(), nullptr);
    auto speaker = Speaker::create(QStringLiteral("Linus"), false);
    // A write through the running application; it stays open during the walk, because SQLite
    // normally removes the -wal and -shm files when the last connection closes.
    app.modelContainer()->mainContext()->insert(speaker);
    ASSERT_TRUE(app.modelContainer()->mainContext()->save().has_value());
    ContextFilesService context(AppPaths::contextDirectory());
    QString sidecarFile;
    {
        const QString audio = AppPaths::audioDirectory();
        ASSERT_TRUE(QDir().mkpath(audio));
        AudioSegmentSidecarWriter sidecar(audio + "/mic_2026-03-05_14-07-09.caf", AudioSource::microphone, {48000, 1});
        const std::vector<float> samples(480, 0.25f);
        sidecar.record(samples, 0, false);
        // Closing comes first, then the wait until the writer is idle, so the sidecar is on disk
        // when its existence is checked.
        sidecar.close();
        sidecar.waitUntilIdle();
        ASSERT_TRUE(QFileInfo::exists(sidecar.sidecarPath()));
        sidecarFile = QDir(dataDir()).relativeFilePath(sidecar.sidecarPath());
    }

    QStringList seen;
    // Hidden entries are included so that the snapshot's dot-named markers are checked as well.
    QDirIterator it(dataDir(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        // lstat looks at the entry itself and does not follow a symbolic link to its target.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        const QString expected = S_ISDIR(info.st_mode) ? QStringLiteral("700") : QStringLiteral("600");
        // The mask drops the file type bits, so a regular file with mode 0100600 is compared as
        // "600".
        EXPECT_EQ(QString::number(info.st_mode & 0777, 8), expected) << path.toStdString();
        seen << QDir(dataDir()).relativeFilePath(path);
    }
    // The walk passes trivially for files that do not exist, so the expected ones are looked up by
    // name.
    for (const char* written : {"Quorix.store", "Quorix.store-wal", "Quorix.store-shm", "Quorix.backups",
                                "Quorix.backups/pre-v1.0.22-voice-profile-reset/Quorix.store", "context/soul.md"}) {
        EXPECT_TRUE(seen.contains(QLatin1String(written))) << written << " was not written: " << seen.join(' ').toStdString();
    }
    EXPECT_TRUE(seen.contains(sidecarFile)) << sidecarFile.toStdString();
}

}  // namespace
}  // namespace quorix
