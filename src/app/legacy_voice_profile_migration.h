#pragma once

#include <QSettings>
#include <QString>

#include <expected>
#include <memory>

namespace quorix {

class FileManager;
class ModelContext;

// The one-time reset of every speaker's stored voice prints, made safe by a snapshot of the store's
// files in "Quorix.backups" beside the store. The entry prepares the snapshot before the store is
// opened, resets the voice prints right after, and then marks the snapshot. Every step can be
// interrupted: the next launch picks up from what it finds on disk and in the settings.
namespace LegacyVoiceProfileMigration {

// What the preparation found: a complete snapshot exists and the reset is still due (ready, with
// the snapshot folder), or the migration was completed before.
struct BackupPreparation {
    enum class Kind { ready, alreadyCompleted };
    Kind kind = Kind::alreadyCompleted;
    QString snapshotFolder;  // set for ready

    static BackupPreparation ready(const QString& folder) { return {Kind::ready, folder}; }
    static BackupPreparation alreadyCompleted() { return {Kind::alreadyCompleted, {}}; }
    bool operator==(const BackupPreparation&) const = default;
};

struct MigrationError {
    enum class Kind { createBackupDirectory, copyStoreComponent, finalizeBackup, fetchProfiles, saveProfiles };
    Kind kind = Kind::createBackupDirectory;
    QString detail;
    QString componentName;  // copyStoreComponent only: the file that could not be copied

    QString errorDescription() const;
};

inline constexpr const char* kBackupRootName = "Quorix.backups";
inline constexpr const char* kSnapshotFolderName = "pre-v1.0.22-voice-profile-reset";
inline constexpr const char* kSnapshotCompleteMarker = ".snapshot-complete";
inline constexpr const char* kProfilesClearedMarker = ".profiles-cleared";
inline constexpr const char* kStagingPrefix = ".pre-v1.0.22-voice-profile-reset-";
inline constexpr const char* kIncompletePrefix = "pre-v1.0.22-voice-profile-reset.incomplete-";
inline constexpr const char* kSnapshotCompleteContents = "v1.0.22 VoicePrint backup complete\n";

// Makes sure a complete snapshot of the store file and its "-wal" and "-shm" companions exists
// beside storePath, and says whether the reset is still due. Call it before the store is opened.
std::expected<BackupPreparation, MigrationError> prepareBackup(const QString& storePath, QSettings& defaults,
                                                               FileManager& fileManager);

// Clears the voice prints of every speaker in the context, saves, and records completion in the
// settings. Returns the number of speakers fetched (also those that had no samples); 0 without
// touching the store when the migration was completed before.
std::expected<qint64, MigrationError> resetVoiceProfiles(const std::shared_ptr<ModelContext>& context,
                                                         QSettings& defaults);

// Writes the empty ".profiles-cleared" marker into the snapshot folder; a failure is only logged.
void markProfilesCleared(const QString& snapshotFolder, FileManager& fileManager);

// True when the folder and its ".snapshot-complete" marker both exist. Nothing is read.
bool isSnapshotComplete(const QString& folder, FileManager& fileManager);

}  // namespace LegacyVoiceProfileMigration
}  // namespace quorix
