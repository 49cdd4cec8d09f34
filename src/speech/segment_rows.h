#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

namespace quorix {

// A segment the output filters kept: its text and its times in seconds from the chunk's start.
struct KeptSegment {
    QString text;
    double start = 0.0;
    double end = 0.0;
};

// One statement row: consecutive segments of a chunk joined with single spaces.
struct SegmentRow {
    QString text;
    QDateTime start;
    QDateTime end;

    bool operator==(const SegmentRow&) const = default;
};

// Merges the kept segments, in order, into rows that span at most maxSpanSeconds (a single
// segment longer than that is a row of its own). Segments that are empty once special tokens are
// removed are skipped.
std::vector<SegmentRow> makeSegmentRows(const std::vector<KeptSegment>& segments,
                                        const QDateTime& chunkStart, double maxSpanSeconds);

struct SpeechResult;

// The rows of one transcribed chunk: the segments of all results, filler segments removed, merged
// with makeSegmentRows() over 30-second spans. Results without segments give one row with the first
// result's trimmed text from chunkStart to fallbackEnd, unless that text is filler.
// `droppedFillers` receives the number of segments (or texts) removed as filler.
std::vector<SegmentRow> rowsFromResults(const std::vector<SpeechResult>& results,
                                        const QDateTime& chunkStart, const QDateTime& fallbackEnd,
                                        int* droppedFillers);

// The chunk's start plus an offset in seconds, to the millisecond.
QDateTime offsetBySeconds(const QDateTime& start, double seconds);

}  // namespace quorix
