/*
 * Copies the store's files into a snapshot folder, then clears every speaker's voice prints once.
 * prepareBackup must run while the store is closed; resetVoiceProfiles works on the open context,
 * and markProfilesCleared then records the result beside the snapshot. Completion is kept twice,
 * in the settings and as a marker file, and prepareBackup restores whichever is missing. The
 * snapshot is built in a staging folder and moved into place when finished, so an interrupted copy
 * does not pass for a complete one.
 */
#include "app/legacy_voice_profile_migration.h"

#include "core/app_log.h"
#include "core/file_manager.h"
#include "core/settings_keys.h"
#include "model/model_context.h"
#include "model/speaker.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <optional>

namespace quorix::LegacyVoiceProfileMigration {

namespace {

QString child(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

QString newUuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isCompleted(QSettings& defaults) {
    const QVariant value = defaults.value(SettingsKeys::voiceProfileMigrationCompleted.name);
    return value.isValid() && value.toBool();
}

// sync() writes the flag out at once, so a process that ends soon afterwards does not repeat the
// reset.
void setCompleted(QSettings& defaults) {
    defaults.setValue(SettingsKeys::voiceProfileMigrationCompleted.name, true);
    defaults.sync();
}

// Leave component empty except for copyStoreComponent, the one kind whose message uses it.
MigrationError failure(MigrationError::Kind kind, const QString& detail, const QString& component = {}) {
    return MigrationError{kind, detail, component};
}

// Removes the staging folder when the preparation ends without putting it in place.
class StagingCleanup {
public:
    // Keeps a reference to the file manager, which must outlive this object.
    StagingCleanup(FileManager& fileManager, QString path) : fileManager_(fileManager), path_(std::move(path)) {}
    // Runs on every early return while armed. A failed removal is ignored, so the error being
    // returned stays the one the caller sees.
    ~StagingCleanup() {
        if (armed_ && fileManager_.fileExists(path_)) {
            (void)fileManager_.removeItem(path_);
        }
    }
    void disarm() { armed_ = false; }
    // A copy would also be armed and would remove the folder a second time.
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;

private:
    FileManager& fileManager_;
    QString path_;
    bool armed_ = true;
};

}  // namespace

QString MigrationError::errorDescription() const {
    switch (kind) {
    case Kind::createBackupDirectory:
        return QStringLiteral("Could not create the v1.0.22 store backup directory: ") + detail;
    case Kind::copyStoreComponent:
        return QStringLiteral("Could not back up ") + componentName + QStringLiteral(": ") + detail;
    case Kind::finalizeBackup:
        return QStringLiteral("Could not finalize the v1.0.22 store backup: ") + detail;
    case Kind::fetchProfiles:
        return QStringLiteral("Could not load legacy voice profiles: ") + detail;
    case Kind::saveProfiles:
        return QStringLiteral("Could not clear legacy voice profiles: ") + detail;
    }
    // Reached only for a value outside the enumeration; each named kind returns above.
    return detail;
}

bool isSnapshotComplete(const QString& folder, FileManager& fileManager) {
    return fileManager.fileExists(folder) &&
           fileManager.fileExists(child(folder, QString::fromLatin1(kSnapshotCompleteMarker)));
}

void markProfilesCleared(const QString& snapshotFolder, FileManager& fileManager) {
    // Losing this marker is tolerable: with completion in the settings, the next prepareBackup
    // writes it again.
    if (!fileManager.createFile(child(snapshotFolder, QString::fromLatin1(kProfilesClearedMarker)), {})) {
        qCCritical(AppLog::speaker()) << "Could not write the voice-profile migration marker";
    }
}

// Settles finished migrations first, then reuses a complete snapshot, and only then builds a new
// one. An error means no snapshot was confirmed, so the reset must not follow.
std::expected<BackupPreparation, MigrationError> prepareBackup(const QString& storePath, QSettings& defaults,
                                                               FileManager& fileManager) {
    const QFileInfo store(storePath);
    const QString root = child(store.absolutePath(), QString::fromLatin1(kBackupRootName));
    const QString snapshot = child(root, QString::fromLatin1(kSnapshotFolderName));
    const QString profilesCleared = child(snapshot, QString::fromLatin1(kProfilesClearedMarker));

    if (isCompleted(defaults)) {
        // Covers a stop between setCompleted and markProfilesCleared. Without a complete snapshot
        // there is nothing to mark.
        if (isSnapshotComplete(snapshot, fileManager) && !fileManager.fileExists(profilesCleared)) {
            markProfilesCleared(snapshot, fileManager);
        }
        return BackupPreparation::alreadyCompleted();
    }
    // The reverse case: the settings lost the flag, but the marker proves the reset was done, so
    // the flag is restored.
    if (fileManager.fileExists(profilesCleared)) {
        setCompleted(defaults);
        return BackupPreparation::alreadyCompleted();
    }
    if (fileManager.fileExists(snapshot)) {
        if (isSnapshotComplete(snapshot, fileManager)) {
            // The reset is still due, but this copy predates it. Copying again could replace the
            // original voice prints with a later state.
            return BackupPreparation::ready(snapshot);
        }
        // A folder without its completion marker is kept under a unique name instead of deleted,
        // which also frees the final name for the new snapshot.
        const QString setAside = child(root, QString::fromLatin1(kIncompletePrefix) + newUuidText());
        if (auto moved = fileManager.moveItem(snapshot, setAside); !moved) {
            return std::unexpected(failure(MigrationError::Kind::finalizeBackup,
                                           QStringLiteral("Could not preserve an incomplete snapshot: ") +
                                               moved.error()));
        }
    }

    if (auto made = fileManager.createDirectory(root, true); !made) {
        return std::unexpected(failure(MigrationError::Kind::createBackupDirectory, made.error()));
    }
    // The unique suffix avoids a clash with staging left by a killed process or in use by another
    // start. Staging lies in the same root as the snapshot, so finishing is a rename within one
    // folder.
    const QString staging = child(root, QString::fromLatin1(kStagingPrefix) + newUuidText());
    if (auto made = fileManager.createDirectory(staging, false); !made) {
        return std::unexpected(failure(MigrationError::Kind::createBackupDirectory, made.error()));
    }
    // Created after the folder exists, so that each failure from here on removes it.
    StagingCleanup cleanup(fileManager, staging);

    for (const QString& component : {store.absoluteFilePath(), store.absoluteFilePath() + QStringLiteral("-wal"),
                                     store.absoluteFilePath() + QStringLiteral("-shm")}) {
        // Absent files are skipped, the store itself included: on a first launch with no store,
        // the snapshot holds just its completion marker.
        if (!fileManager.fileExists(component)) {
            continue;
        }
        const QString name = QFileInfo(component).fileName();
        if (auto copied = fileManager.copyItem(component, child(staging, name)); !copied) {
            return std::unexpected(failure(MigrationError::Kind::copyStoreComponent, copied.error(), name));
        }
    }

    // Written after all the copies and before the move, so its presence means that every file
    // found was copied.
    if (auto written = fileManager.writeAtomically(child(staging, QString::fromLatin1(kSnapshotCompleteMarker)),
                                                   QByteArray(kSnapshotCompleteContents));
        !written) {
        return std::unexpected(failure(MigrationError::Kind::finalizeBackup, written.error()));
    }

    if (auto moved = fileManager.moveItem(staging, snapshot); !moved) {
        // Another start may have put a complete snapshot in place meanwhile: that one serves.
        if (isSnapshotComplete(snapshot, fileManager)) {
            return BackupPreparation::ready(snapshot);
        }
        return std::unexpected(failure(MigrationError::Kind::finalizeBackup, moved.error()));
    }
    // The staging path no longer exists after the move; the folder now belongs to the snapshot.
    cleanup.disarm();
    return BackupPreparation::ready(snapshot);
}

// Can be repeated after a failure, because completion is recorded only after a successful save. A
// result of 0 can mean either an earlier completion or a store without speakers.
std::expected<qint64, MigrationError> resetVoiceProfiles(const std::shared_ptr<ModelContext>& context,
                                                         QSettings& defaults) {
    if (isCompleted(defaults)) {
        return 0;
    }
    auto speakers = context->fetch(FetchDescriptor<Speaker>());
    if (!speakers) {
        return std::unexpected(failure(MigrationError::Kind::fetchProfiles, speakers.error().description()));
    }
    for (const auto& speaker : *speakers) {
        speaker->resetVoiceProfile();
    }
    // One save covers all speakers. If it fails, the flag stays unset and the next launch tries
    // again.
    if (auto saved = context->save(); !saved) {
        return std::unexpected(failure(MigrationError::Kind::saveProfiles, saved.error().description()));
    }
    setCompleted(defaults);
    return static_cast<qint64>(speakers->size());
}

}  // namespace quorix::LegacyVoiceProfileMigration
