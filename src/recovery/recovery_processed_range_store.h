#pragma once

#include "recovery/recovery_planning.h"

#include <QDateTime>
#include <QString>

#include <expected>
#include <utility>
#include <vector>

namespace quorix {

// A span of one segment file that recovery has handled, in seconds from the segment's start.
struct RecoveryProcessedRangeRecord {
    QString audioFilename;
    QDateTime segmentStart;
    double startOffset = 0;
    double endOffset = 0;
    QDateTime recordedAt;
    bool operator==(const RecoveryProcessedRangeRecord&) const = default;
};

// The handled spans, kept in "processed-recovery-ranges.json": an indented JSON array with sorted
// keys, oldest first. A segment's records leave only with its file (`keepSegments`): a record
// dropped while its file is kept would make that file work again at every pass. Main thread only.
class RecoveryProcessedRangeStore {
public:
    static constexpr const char* fileName = "processed-recovery-ranges.json";

    // Loads like the poisoned-chunk store: sorted oldest first, an unreadable file read as empty.
    explicit RecoveryProcessedRangeStore(QString filePath);

    const QString& filePath() const { return filePath_; }
    const std::vector<RecoveryProcessedRangeRecord>& records() const { return records_; }

    // The handled spans of this segment (same file name and exactly the same start), in list order.
    std::vector<std::pair<QString, RecoveryTimeRange>> ranges(const AudioSegmentWindow& segment) const;

    // Records the part of `range` inside the segment, folding in the records of that segment it
    // overlaps or touches, and saves. Memory changes even when the save fails.
    [[nodiscard]] std::expected<void, QString> add(const AudioSegmentWindow& segment, const RecoveryTimeRange& range,
                                                   const QDateTime& recordedAt);

    // Drops the records of segments not among `segments` (the files gone from the audio folder)
    // and saves when something went. Memory changes even when the save fails.
    [[nodiscard]] std::expected<void, QString> keepSegments(const std::vector<AudioSegmentWindow>& segments);

private:
    [[nodiscard]] std::expected<void, QString> save() const;

    QString filePath_;
    std::vector<RecoveryProcessedRangeRecord> records_;
};

}  // namespace quorix
