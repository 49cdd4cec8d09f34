#pragma once

#include <QSet>
#include <QString>
#include <QUuid>

#include <expected>

namespace quorix {

// The journal of statements made by recovery transcriptions that still wait to be linked to a
// meeting: "recovery-transcript-ids.json", a compact JSON array of upper-case canonical UUID
// strings in ascending order, always written whole and atomically. Main thread only.
class RecoveryTranscriptIDStore {
public:
    static constexpr const char* fileName = "recovery-transcript-ids.json";

    // Loads the file (duplicates collapse; any letter case is read). A missing file is an empty
    // journal; an unreadable one is an empty journal with one error line, left on disk unchanged.
    explicit RecoveryTranscriptIDStore(QString filePath);

    const QString& filePath() const { return filePath_; }
    const QSet<QUuid>& ids() const { return ids_; }
    void setIds(const QSet<QUuid>& ids) { ids_ = ids; }

    // Writes the given set, creating the folder first. Leaves ids() unchanged.
    [[nodiscard]] std::expected<void, QString> save(const QSet<QUuid>& ids) const;

    // Adds one identifier: writes the journal with it and keeps the new set only when the write
    // succeeded.
    [[nodiscard]] std::expected<void, QString> insert(const QUuid& id);

    // Forgets the given identifiers: writes the rest and keeps it only when the write succeeded.
    [[nodiscard]] std::expected<void, QString> remove(const QSet<QUuid>& forgotten);

private:
    QString filePath_;
    QSet<QUuid> ids_;
};

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in upper case, no braces.
QString canonicalUuidString(const QUuid& id);

}  // namespace quorix
