#pragma once

#include "recovery/recovery_planning.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <expected>
#include <vector>

namespace quorix {

// A chunk that made the speech engine time out, never to be tried again.
struct RecoveryPoisonedChunkRecord {
    RecoveryPoisonedChunkKey key;
    QString appVersion;
    QDateTime recordedAt;
    bool operator==(const RecoveryPoisonedChunkRecord&) const = default;
};

// The poisoned chunks, kept in "poisoned-recovery-chunks.json": an indented JSON array with keys
// sorted at every level, oldest first, at most `limit` records (the newest win). Main thread only.
class RecoveryPoisonedChunkStore {
public:
    static constexpr const char* fileName = "poisoned-recovery-chunks.json";
    static constexpr int defaultLimit = 256;

    // Loads the file (sorted by recordedAt, cut to the newest `limit`; nothing written back). A
    // missing file is an empty store; an unreadable one is empty with one error line and stays
    // on disk until the next save.
    RecoveryPoisonedChunkStore(QString filePath, int limit = defaultLimit);

    // The file in the data folder, or in the private temporary folder when there is none.
    static QString defaultFilePath();

    const QString& filePath() const { return filePath_; }
    int limit() const { return limit_; }
    const std::vector<RecoveryPoisonedChunkRecord>& records() const { return records_; }
    QSet<RecoveryPoisonedChunkKey> poisonedKeys() const;

    // Replaces any record of the same key, keeps the newest `limit` and saves. Memory changes
    // even when the save fails; the next successful save writes it.
    [[nodiscard]] std::expected<void, QString> add(const RecoveryPoisonedChunkKey& key, const QString& appVersion,
                                                   const QDateTime& recordedAt);

private:
    [[nodiscard]] std::expected<void, QString> save() const;

    QString filePath_;
    int limit_;
    std::vector<RecoveryPoisonedChunkRecord> records_;
};

}  // namespace quorix
