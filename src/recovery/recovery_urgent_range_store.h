#pragma once

#include "model/audio_source.h"

#include <QDateTime>
#include <QString>

#include <expected>
#include <vector>

namespace quorix {

// A span of one source's audio that live transcription dropped or timed out on.
struct RecoveryUrgentRange {
    AudioSource source = AudioSource::microphone;
    QDateTime start;
    QDateTime end;

    bool operator==(const RecoveryUrgentRange&) const = default;
};

// The urgent ranges, kept in "urgent-recovery-ranges.json" in the data folder: a compact JSON
// array of {"source", "start", "end"} with dates as seconds since 2001-01-01 UTC, in list order,
// always written whole and atomically. Main thread only.
class RecoveryUrgentRangeStore {
public:
    static constexpr const char* fileName = "urgent-recovery-ranges.json";

    // Loads the file: a missing file is an empty store; an unreadable one is an empty store with
    // one error line, and stays on disk as it is until the next save replaces it.
    explicit RecoveryUrgentRangeStore(QString filePath);

    const QString& filePath() const { return filePath_; }
    const std::vector<RecoveryUrgentRange>& records() const { return records_; }

    // Appends the span from start to start + sampleCount / 16,000 seconds and saves. Nothing
    // changes when the span is empty. On a failed save memory and file stay as they were.
    [[nodiscard]] std::expected<void, QString> add(AudioSource source, const QDateTime& start, qint64 sampleCount);

    // Cuts the span out of the source's ranges (a range only touching it stays whole) and saves.
    // On a failed save memory and file stay as they were.
    [[nodiscard]] std::expected<void, QString> subtract(AudioSource source, const QDateTime& start, const QDateTime& end);

    // Drops every range of a source whose segment files are all gone: a range is kept while it
    // overlaps one of `segments` (start, end, source) of its source. Only ranges among
    // `listedWith` (those recorded before the segments were listed) can go: a range recorded later
    // may lie past the listed end of a file still being written. Saves only when something changed.
    [[nodiscard]] std::expected<void, QString> keepOverlapping(const std::vector<RecoveryUrgentRange>& segments,
                                                               const std::vector<RecoveryUrgentRange>& listedWith);

    // Writes the given records whole.
    [[nodiscard]] std::expected<void, QString> save(const std::vector<RecoveryUrgentRange>& records) const;

private:
    QString filePath_;
    std::vector<RecoveryUrgentRange> records_;
};

}  // namespace quorix
