/*
 * Checks the two halves of the voice-profile migration against real files in a temporary folder.
 * The backup tests call prepareBackup with hand-planted store files, snapshots, marker files and
 * settings, then compare the answer and what is left on disk. The reset tests open a real store,
 * call resetVoiceProfiles and check the speakers, the returned count and the completion key. The
 * settings key and the marker files inside the snapshot folder are the state that links the
 * halves: ready means the reset is still due, alreadyCompleted means it is not. Failures come
 * either from awkward real files or from hooks that replace a single file operation.
 */
#include "app/legacy_voice_profile_migration.h"

#include "core/file_manager.h"
#include "support/message_capture.h"
#include "support/store_sql.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/voice_embedding.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace quorix {
namespace {

using namespace LegacyVoiceProfileMigration;
using Kind = BackupPreparation::Kind;

// Spelled out here instead of taken from the migration header, so a changed key name in the code
// makes these tests fail. Installations that already stored the old name would otherwise run the
// reset again.
const QString kKey = QStringLiteral("voiceProfileMigration.v1.0.22.completed");

// A file manager that lets one chosen operation fail (or do something else first), for the
// failures real files cannot produce when the tests run as the superuser.
class ScriptedFileManager : public FileManager {
public:
    // A hook has two layers of result: an outer nullopt lets the real operation run, while an
    // engaged value is returned in its place, be it success or an error. An unset hook also means
    // the real operation.
    std::function<std::optional<std::expected<void, QString>>(const QString&, const QString&)> onMove;
    std::function<std::optional<std::expected<void, QString>>(const QString&)> onWriteAtomically;

    // The hook runs before the real move, so it can also change the disk first, as
    // FailedRenameAcceptsASnapshotCompletedMeanwhile does.
    std::expected<void, QString> moveItem(const QString& from, const QString& to) override {
        if (onMove) {
            if (auto scripted = onMove(from, to)) return *scripted;
        }
        return FileManager::moveItem(from, to);
    }
    std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& data) override {
        if (onWriteAtomically) {
            if (auto scripted = onWriteAtomically(path)) return *scripted;
        }
        return FileManager::writeAtomically(path, data);
    }
};

// The members are public because the failure table's lambdas work on a MigrationBackupTest
// reference. Code in a derived test class could not reach protected members through a reference to
// the base.
class MigrationBackupTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // An INI file inside the temporary folder keeps the user's own settings out of the tests.
        defaults_ = std::make_unique<QSettings>(dir_.filePath("defaults.ini"), QSettings::IniFormat);
    }

    QString storePath() const { return dir_.filePath("Quorix.store"); }
    QString root() const { return dir_.filePath("Quorix.backups"); }
    QString snapshot() const { return root() + "/pre-v1.0.22-voice-profile-reset"; }
    QString inSnapshot(const QString& name) const { return snapshot() + "/" + name; }

    // Creates missing parent folders, so a test can plant a file in a snapshot that does not exist
    // yet. Empty data still creates the file, which is how the empty markers are made. A failed
    // ASSERT_TRUE here leaves only this helper; the calling test carries on.
    static void write(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    // A missing file and an empty one both read as an empty array, so a test that must tell them
    // apart also calls exists().
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool exists(const QString& path) { return QFileInfo::exists(path); }

    // The three contents differ, so a copy that ended up under the wrong name would show.
    void writeStoreFiles() {
        write(storePath(), "store bytes");
        write(storePath() + "-wal", "wal bytes");
        write(storePath() + "-shm", "shm bytes");
    }
    // The store content "old snapshot" differs from the "store bytes" of writeStoreFiles, which
    // lets a test tell a reused snapshot from a fresh one. Passing false does not delete a
    // completion marker that is already there.
    void makeSnapshot(bool complete) {
        write(inSnapshot("Quorix.store"), "old snapshot");
        if (complete) write(inSnapshot(".snapshot-complete"), kSnapshotCompleteContents);
    }
    bool keyValue() const { return defaults_->value(kKey, false).toBool(); }
    // Hidden is needed because staging folder names start with a dot; without it the checks for
    // left-over staging folders would pass whatever was there. A missing root also gives an empty
    // list.
    QStringList rootEntries(const QString& pattern) const {
        return QDir(root()).entryList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Declared first and so destroyed last: the settings object can still write its file before
    // the folder is deleted.
    QTemporaryDir dir_;
    std::unique_ptr<QSettings> defaults_;
    FileManager& files_ = FileManager::defaultManager();
};

// Walks through combinations of the settings key, the .profiles-cleared marker and the snapshot's
// state. Key or marker alone is enough for alreadyCompleted, and with neither the answer is ready.
TEST_F(MigrationBackupTest, AnswersByTheStateItFinds) {
    struct Case {
        const char* name;
        bool key;
        bool marker;
        bool snapshotExists;
        bool snapshotComplete;
        Kind answer;
        bool markerAfter;
        bool keyAfter;
    };
    // The columns after the name are key, marker, snapshot exists, snapshot complete, answer,
    // marker afterwards, key afterwards. For example, the first row starts with a key and a
    // complete snapshot but no marker, and expects the marker to be added; with an incomplete
    // snapshot the same key expects no marker.
    const std::vector<Case> cases = {
        {"key set, complete snapshot, no marker: marker written", true, false, true, true, Kind::alreadyCompleted, true, true},
        {"key set, complete snapshot, marker present", true, true, true, true, Kind::alreadyCompleted, true, true},
        {"key set, incomplete snapshot", true, false, true, false, Kind::alreadyCompleted, false, true},
        {"key set, no snapshot", true, false, false, false, Kind::alreadyCompleted, false, true},
        {"marker without key: key restored", false, true, true, true, Kind::alreadyCompleted, true, true},
        {"marker in incomplete snapshot without key", false, true, true, false, Kind::alreadyCompleted, true, true},
        {"complete snapshot, reset still due", false, false, true, true, Kind::ready, false, false},
        {"incomplete snapshot", false, false, true, false, Kind::ready, false, false},
        {"nothing yet", false, false, false, false, Kind::ready, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so the backup root and the settings are emptied first;
        // otherwise a key or marker from the previous row would decide the answer.
        QDir(root()).removeRecursively();
        defaults_->clear();
        if (c.key) defaults_->setValue(kKey, true);
        writeStoreFiles();
        if (c.snapshotExists) makeSnapshot(c.snapshotComplete);
        if (c.marker) write(inSnapshot(".profiles-cleared"), {});
        // Taken after the row's files are planted and before the call. In the row with a key and
        // no snapshot it is false, so the call must not create the backup root.
        const bool rootExisted = exists(root());

        auto answer = prepareBackup(storePath(), *defaults_, files_);
        ASSERT_TRUE(answer.has_value()) << answer.error().errorDescription().toStdString();
        EXPECT_EQ(answer->kind, c.answer);
        EXPECT_EQ(exists(inSnapshot(".profiles-cleared")), c.markerAfter);
        EXPECT_EQ(keyValue(), c.keyAfter);
        if (c.answer == Kind::ready) {
            EXPECT_EQ(answer->snapshotFolder, snapshot());
            EXPECT_TRUE(isSnapshotComplete(snapshot(), files_));
            EXPECT_TRUE(rootEntries(".pre-v1.0.22-voice-profile-reset-*").isEmpty()) << "staging folder left";
        } else {
            EXPECT_EQ(exists(root()), rootExisted) << "an answered migration creates nothing";
        }
    }
}

// The store and its -wal and -shm companions have to be kept together, because in SQLite's
// write-ahead mode committed data may still sit in the -wal file.
TEST_F(MigrationBackupTest, FreshSnapshotCopiesTheStoreAndItsCompanionsByteForByte) {
    writeStoreFiles();
    auto answer = prepareBackup(storePath(), *defaults_, files_);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, BackupPreparation::ready(snapshot()));
    EXPECT_EQ(read(inSnapshot("Quorix.store")), "store bytes");
    EXPECT_EQ(read(inSnapshot("Quorix.store-wal")), "wal bytes");
    EXPECT_EQ(read(inSnapshot("Quorix.store-shm")), "shm bytes");
    const QByteArray marker = read(inSnapshot(".snapshot-complete"));
    // Compared with a literal and not with kSnapshotCompleteContents, so a change to that constant
    // is noticed.
    EXPECT_EQ(marker, QByteArray("v1.0.22 VoicePrint backup complete\n"));
    // The size counts the final newline: 7 + 1 + 10 + 1 + 6 + 1 + 8 characters make 34, and the
    // newline makes 35.
    EXPECT_EQ(marker.size(), 35);
    EXPECT_EQ(read(storePath()), "store bytes") << "the source stays where it is";
    EXPECT_FALSE(keyValue()) << "only the reset sets the key";
}

// A missing component is no error. Even with no store files at all, a snapshot is made that holds
// just its completion marker.
TEST_F(MigrationBackupTest, MissingStoreFilesAreSkipped) {
    struct Case {
        const char* name;
        QStringList present;
    };
    const std::vector<Case> cases = {
        {"first launch, no store yet", {}},
        {"store without write-ahead log and shared memory", {"Quorix.store"}},
        {"only a write-ahead log", {"Quorix.store-wal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root()).removeRecursively();
        // Removes what the previous case planted, so that the files present are exactly those the
        // case lists.
        for (const char* name : {"Quorix.store", "Quorix.store-wal", "Quorix.store-shm"}) QFile::remove(dir_.filePath(name));
        for (const QString& name : c.present) write(dir_.filePath(name), name.toUtf8());

        auto answer = prepareBackup(storePath(), *defaults_, files_);
        ASSERT_TRUE(answer.has_value()) << answer.error().errorDescription().toStdString();
        // The expected folder content is the planted files plus the marker. Both lists are sorted
        // the same way, so the order of the folder listing does not matter.
        QStringList expected = c.present;
        expected << ".snapshot-complete";
        expected.sort();
        QStringList copied = QDir(snapshot()).entryList(QDir::Files | QDir::Hidden);
        copied.sort();
        EXPECT_EQ(copied, expected);
    }
}

// The source has a -wal file and the planted snapshot has none, so its absence afterwards shows
// that nothing was added to the finished snapshot.
TEST_F(MigrationBackupTest, CompleteSnapshotIsReusedWithoutCopying) {
    writeStoreFiles();
    makeSnapshot(true);
    auto answer = prepareBackup(storePath(), *defaults_, files_);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, BackupPreparation::ready(snapshot()));
    EXPECT_EQ(read(inSnapshot("Quorix.store")), "old snapshot");
    EXPECT_FALSE(exists(inSnapshot("Quorix.store-wal")));
}

TEST_F(MigrationBackupTest, IncompleteSnapshotsAreSetAsideAndNeverRemoved) {
    writeStoreFiles();
    // The suffix is a UUID in upper-case hex without braces, and the anchors reject anything
    // before or after it.
    const QRegularExpression setAsideName(QStringLiteral(
        "^pre-v1\\.0\\.22-voice-profile-reset\\.incomplete-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    // The second round proves that set-aside folders pile up side by side. Round 1 leaves one,
    // round 2 must find two, both still holding "old snapshot".
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // From the second round on, this removes the complete snapshot made by the round before;
        // its marker would otherwise make the newly planted one count as complete.
        QDir(snapshot()).removeRecursively();
        makeSnapshot(false);
        auto answer = prepareBackup(storePath(), *defaults_, files_);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(read(inSnapshot("Quorix.store")), "store bytes") << "a fresh snapshot replaces it";
        const QStringList setAside = rootEntries("pre-v1.0.22-voice-profile-reset.incomplete-*");
        ASSERT_EQ(setAside.size(), round);
        for (const QString& name : setAside) {
            EXPECT_TRUE(setAsideName.match(name).hasMatch()) << name.toStdString();
            EXPECT_EQ(read(root() + "/" + name + "/Quorix.store"), "old snapshot");
        }
    }
}

// The left-over folder carries a completion marker but no store file. If it were taken over as the
// snapshot, the check for "store bytes" would fail.
TEST_F(MigrationBackupTest, LeftOverStagingFolderIsNeitherUsedNorRemoved) {
    writeStoreFiles();
    const QString leftOver = root() + "/.pre-v1.0.22-voice-profile-reset-00000000-0000-0000-0000-000000000000";
    write(leftOver + "/.snapshot-complete", kSnapshotCompleteContents);
    auto answer = prepareBackup(storePath(), *defaults_, files_);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->snapshotFolder, snapshot());
    EXPECT_EQ(read(inSnapshot("Quorix.store")), "store bytes");
    EXPECT_TRUE(exists(leftOver + "/.snapshot-complete"));
    const QRegularExpression stagingName(QStringLiteral(
        "^\\.pre-v1\\.0\\.22-voice-profile-reset-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    // Zeros are valid hex digits, so the planted name has the full staging form.
    EXPECT_TRUE(stagingName.match(QFileInfo(leftOver).fileName()).hasMatch());
}

// Whatever step fails, the error must name that step, and neither a snapshot, a staging folder nor
// the settings key may remain to suggest a finished backup.
TEST_F(MigrationBackupTest, FailuresLeaveNoStagingFolderAndNoSnapshot) {
    struct Case {
        const char* name;
        std::function<void(MigrationBackupTest&, ScriptedFileManager&)> arrange;
        MigrationError::Kind kind;
        QString descriptionPrefix;
    };
    const std::vector<Case> cases = {
        {"backup root is a file",
         [](MigrationBackupTest& t, ScriptedFileManager&) { write(t.root(), "not a folder"); },
         MigrationError::Kind::createBackupDirectory,
         "Could not create the v1.0.22 store backup directory: "},
        {"write-ahead log cannot be copied",
         [](MigrationBackupTest& t, ScriptedFileManager&) {
             // A folder in place of the -wal file makes the copy fail on a real file system, even
             // for the superuser. The file has to go first, since mkpath cannot create a folder
             // over it.
             QFile::remove(t.storePath() + "-wal");
             QDir().mkpath(t.storePath() + "-wal");
         },
         MigrationError::Kind::copyStoreComponent, "Could not back up Quorix.store-wal: "},
        {"completion marker cannot be written",
         [](MigrationBackupTest&, ScriptedFileManager& files) {
             files.onWriteAtomically = [](const QString&) -> std::optional<std::expected<void, QString>> {
                 return std::unexpected(QStringLiteral("No space left on device"));
             };
         },
         MigrationError::Kind::finalizeBackup, "Could not finalize the v1.0.22 store backup: No space left on device"},
        {"final rename fails",
         [](MigrationBackupTest& t, ScriptedFileManager& files) {
             // Refuses just the move onto the final snapshot path; other moves return nullopt and
             // really happen.
             files.onMove = [target = t.snapshot()](const QString&, const QString& to)
                 -> std::optional<std::expected<void, QString>> {
                 if (to == target) return std::unexpected(QStringLiteral("Input/output error"));
                 return std::nullopt;
             };
         },
         MigrationError::Kind::finalizeBackup, "Could not finalize the v1.0.22 store backup: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The root may be a folder or, after the first case, a plain file, so both kinds of
        // removal are tried; the one that does not fit does nothing.
        QDir(root()).removeRecursively();
        QFile::remove(root());
        // Clears the folder the second case put in place of the -wal file, which writeStoreFiles
        // could not open for writing.
        QDir(storePath() + "-wal").removeRecursively();
        writeStoreFiles();
        ScriptedFileManager files;
        c.arrange(*this, files);

        auto answer = prepareBackup(storePath(), *defaults_, files);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().kind, c.kind);
        // A prefix is compared because the first two cases end in a reason supplied by the system;
        // the scripted cases give their whole text.
        EXPECT_TRUE(answer.error().errorDescription().startsWith(c.descriptionPrefix))
            << answer.error().errorDescription().toStdString();
        EXPECT_FALSE(exists(snapshot()));
        // In the first case the root is a file and has no entries to list.
        if (QFileInfo(root()).isDir()) {
            EXPECT_TRUE(rootEntries(".pre-v1.0.22-voice-profile-reset-*").isEmpty()) << "staging folder left";
        }
        EXPECT_FALSE(keyValue());
    }
}

// If the incomplete snapshot cannot be moved away, the backup must stop instead of writing into it
// or replacing it, as it may be the sole older copy.
TEST_F(MigrationBackupTest, IncompleteSnapshotThatCannotBeSetAsideStaysUnchanged) {
    writeStoreFiles();
    makeSnapshot(false);
    ScriptedFileManager files;
    // Matches on the source path, so moving the incomplete snapshot aside is what fails, whatever
    // name it would have been given.
    files.onMove = [from = snapshot()](const QString& source, const QString&) -> std::optional<std::expected<void, QString>> {
        if (source == from) return std::unexpected(QStringLiteral("Device or resource busy"));
        return std::nullopt;
    };
    auto answer = prepareBackup(storePath(), *defaults_, files);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, MigrationError::Kind::finalizeBackup);
    // The reason is nested: the finalizing error wraps the set-aside message, which wraps the
    // scripted text.
    EXPECT_EQ(answer.error().errorDescription(),
              "Could not finalize the v1.0.22 store backup: Could not preserve an incomplete snapshot: "
              "Device or resource busy");
    EXPECT_EQ(read(inSnapshot("Quorix.store")), "old snapshot");
    EXPECT_TRUE(rootEntries(".pre-v1.0.22-voice-profile-reset-*").isEmpty());
}

// A rename that fails is no error when a complete snapshot is in place by then, so the snapshot
// has to be looked at again after the failure.
TEST_F(MigrationBackupTest, FailedRenameAcceptsASnapshotCompletedMeanwhile) {
    writeStoreFiles();
    ScriptedFileManager files;
    files.onMove = [this](const QString&, const QString& to) -> std::optional<std::expected<void, QString>> {
        // Other moves run for real. The move onto the snapshot path first plants a finished
        // snapshot and then reports a failure, in that order, so that it is found when the code
        // looks again.
        if (to != snapshot()) return std::nullopt;
        makeSnapshot(true);  // another start finished first
        return std::unexpected(QStringLiteral("Directory not empty"));
    };
    auto answer = prepareBackup(storePath(), *defaults_, files);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, BackupPreparation::ready(snapshot()));
    // The content shows that the other start's snapshot was kept and not overwritten with this
    // one's copy.
    EXPECT_EQ(read(inSnapshot("Quorix.store")), "old snapshot");
    EXPECT_TRUE(rootEntries(".pre-v1.0.22-voice-profile-reset-*").isEmpty()) << "staging folder removed";
}

TEST_F(MigrationBackupTest, MarkingWritesAnEmptyMarkerAndOnlyLogsAFailure) {
    makeSnapshot(true);
    markProfilesCleared(snapshot(), files_);
    EXPECT_TRUE(exists(inSnapshot(".profiles-cleared")));
    EXPECT_TRUE(read(inSnapshot(".profiles-cleared")).isEmpty());

    test::MessageCapture messages;
    // The call gives no result to check here, so the failure to write into a missing folder is
    // looked for in the log.
    markProfilesCleared(dir_.filePath("no-such-folder"), files_);
    EXPECT_TRUE(messages.contains("com.quorix.app.speaker: Could not write the voice-profile migration marker"));
}

// Goes from no folder, to a folder without the marker, to a folder with an empty marker; just the
// last counts as complete.
TEST_F(MigrationBackupTest, SnapshotCompletenessNeedsFolderAndMarker) {
    EXPECT_FALSE(isSnapshotComplete(snapshot(), files_));
    makeSnapshot(false);
    EXPECT_FALSE(isSnapshotComplete(snapshot(), files_));
    write(inSnapshot(".snapshot-complete"), {});
    EXPECT_TRUE(isSnapshotComplete(snapshot(), files_)) << "only presence counts, not the content";
}

// The voice-print reset on a real store file.
class MigrationResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        defaults_ = std::make_unique<QSettings>(dir_.filePath("defaults.ini"), QSettings::IniFormat);
        auto opened = ModelContainer::open({.storePath = dir_.filePath("Quorix.store")});
        ASSERT_TRUE(opened.has_value());
        container_ = *opened;
        context_ = container_->mainContext();
    }

    // Adds a speaker without saving; the caller saves. Sample i is a 256-value vector filled with
    // 0.1 * (i + 1), so three samples hold 0.1, 0.2 and 0.3. The average is simply the first
    // sample, since the tests need it to be present, not correct. With 0 samples it stays unset.
    std::shared_ptr<Speaker> addSpeaker(const QString& name, int samples) {
        auto speaker = Speaker::create(name, name == "Ada");
        QList<QByteArray> embeddings;
        for (int i = 0; i < samples; ++i) embeddings.append(encodeEmbedding(std::vector<float>(256, 0.1f * float(i + 1))));
        speaker->setEmbeddings(embeddings);
        if (samples > 0) speaker->setAverageEmbedding(embeddings.front());
        speaker->setSampleCount(samples);
        speaker->setContactIdentifier(name + "-contact");
        context_->insert(speaker);
        return speaker;
    }

    QTemporaryDir dir_;
    std::unique_ptr<QSettings> defaults_;
    // Declared before the context, so on destruction the context is released first, the same order
    // the reopening test uses.
    std::shared_ptr<ModelContainer> container_;
    std::shared_ptr<ModelContext> context_;
};

TEST_F(MigrationResetTest, ClearsEveryVoicePrintAndKeepsEverythingElse) {
    addSpeaker("Ada", 3);
    addSpeaker("Grace", 1);
    addSpeaker("Linus", 0);
    ASSERT_TRUE(context_->save().has_value());
    auto before = context_->fetch<Speaker>();
    ASSERT_TRUE(before.has_value());
    // Keyed by name, so the order in which speakers are fetched does not matter; the names must
    // differ.
    std::map<QString, std::tuple<bool, QDateTime, QDateTime, std::optional<QString>>> kept;
    for (const auto& s : *before) kept[s->name()] = {s->isCurrentUser(), s->firstSeen(), s->createdAt(), s->contactIdentifier()};

    auto cleared = resetVoiceProfiles(context_, *defaults_);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, 3) << "speakers without samples count too";
    EXPECT_TRUE(defaults_->value(kKey).toBool());

    // Read back through a fresh container: the reset was saved.
    const auto path = container_->storePath();
    // Both are released before the store is opened again, so the values checked below come from a
    // new context instead of the one that made the changes. The path was copied beforehand and
    // outlives the container.
    context_.reset();
    container_.reset();
    auto reopened = ModelContainer::open({.storePath = path});
    ASSERT_TRUE(reopened.has_value());
    auto after = (*reopened)->mainContext()->fetch<Speaker>();
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), 3u);
    for (const auto& s : *after) {
        SCOPED_TRACE(s->name().toStdString());
        EXPECT_TRUE(s->embeddings().isEmpty());
        EXPECT_FALSE(s->averageEmbedding().has_value());
        EXPECT_EQ(s->sampleCount(), 0);
        const auto& [isCurrentUser, firstSeen, createdAt, contact] = kept.at(s->name());
        EXPECT_EQ(s->isCurrentUser(), isCurrentUser);
        EXPECT_EQ(s->firstSeen(), firstSeen);
        EXPECT_EQ(s->createdAt(), createdAt);
        EXPECT_EQ(s->contactIdentifier(), contact);
    }
}

// With the key set, the reset must return 0 and leave the two samples alone, or voice prints
// collected after the migration would be lost at a later start.
TEST_F(MigrationResetTest, CompletedMigrationTouchesNothing) {
    addSpeaker("Ada", 2);
    ASSERT_TRUE(context_->save().has_value());
    defaults_->setValue(kKey, true);
    auto cleared = resetVoiceProfiles(context_, *defaults_);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, 0);
    EXPECT_EQ((*context_->fetch<Speaker>()).front()->sampleCount(), 2);
    // No pending changes either, so a later save by someone else cannot carry out a reset that was
    // not due.
    EXPECT_FALSE(context_->hasChanges());
}

// The key must follow a successful save. Set any earlier, it would make the next call return 0 and
// leave the old voice prints in the store.
TEST_F(MigrationResetTest, FailedSaveKeepsTheKeyUnset) {
    addSpeaker("Ada", 2);
    ASSERT_TRUE(context_->save().has_value());
    // Armed after the speaker has been saved, so the single scripted failure hits the save inside
    // resetVoiceProfiles.
    context_->failNextSavesForTesting(1, QStringLiteral("disk I/O error"));
    auto cleared = resetVoiceProfiles(context_, *defaults_);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().kind, MigrationError::Kind::saveProfiles);
    EXPECT_TRUE(cleared.error().errorDescription().startsWith("Could not clear legacy voice profiles: "));
    EXPECT_TRUE(cleared.error().errorDescription().contains("disk I/O error"));
    EXPECT_FALSE(defaults_->value(kKey, false).toBool());
}

TEST_F(MigrationResetTest, FailedFetchKeepsTheKeyUnset) {
    // Renaming the table in the store file makes the fetch itself fail, which separates this error
    // kind from the save failure above.
    test::runSqlOnStoreFile(container_->storePath(), "ALTER TABLE \"Speaker\" RENAME TO \"SpeakerGone\"");

    auto cleared = resetVoiceProfiles(context_, *defaults_);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().kind, MigrationError::Kind::fetchProfiles);
    EXPECT_TRUE(cleared.error().errorDescription().startsWith("Could not load legacy voice profiles: "));
    EXPECT_FALSE(defaults_->value(kKey, false).toBool());
}

}  // namespace
}  // namespace quorix
