#pragma once

#include "capture/audio_segment_windows.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <vector>

namespace quorix {

// A span of wall-clock time.
struct RecoveryTimeRange {
    QDateTime start;
    QDateTime end;
    bool operator==(const RecoveryTimeRange&) const = default;
};

// One chunk of the samples read for a window: [sampleBegin, sampleEnd) and its wall-clock span.
struct RecoveryChunkWindow {
    std::size_t sampleBegin = 0;
    std::size_t sampleEnd = 0;
    QDateTime start;
    QDateTime end;
    bool operator==(const RecoveryChunkWindow&) const = default;
};

// A segment that needs transcription, with the spans of it to transcribe, in order.
struct RecoverySegmentWork {
    AudioSegmentWindow segment;
    std::vector<RecoveryTimeRange> windows;
    bool operator==(const RecoverySegmentWork&) const = default;
};

// A chunk that made the speech engine time out: the segment file's name, the chunk's offset from
// the segment's start and its length, both in whole milliseconds.
struct RecoveryPoisonedChunkKey {
    QString audioFilename;
    qint64 startOffsetMilliseconds = 0;
    qint64 durationMilliseconds = 0;

    // From seconds: negatives and NaN become 0, then x 1000 rounded half away from zero.
    static RecoveryPoisonedChunkKey fromSeconds(const QString& audioFilename, double startOffset, double duration);
    bool operator==(const RecoveryPoisonedChunkKey&) const = default;
};

size_t qHash(const RecoveryPoisonedChunkKey& key, size_t seed = 0) noexcept;

// The spans between start and end that `covered` leaves open, in time order. Each gap edge that
// meets a covered range is pulled in by `edgeMargin`; gaps shorter than `minimumDuration` are
// dropped. Ranges that only touch the interval are ignored.
std::vector<RecoveryTimeRange> uncoveredWindows(const QDateTime& start, const QDateTime& end,
                                                const std::vector<RecoveryTimeRange>& covered,
                                                double minimumDuration, double edgeMargin);

// The part of `range` before the first of `periods` it reaches into, or after
// the periods that hold its start: a chunk cut clear of deleted recordings. Empty (end <= start)
// when a period holds all of it.
RecoveryTimeRange outsidePeriods(RecoveryTimeRange range, const std::vector<RecoveryTimeRange>& periods);

// The ranges sorted by start and merged; touching ranges merge.
std::vector<RecoveryTimeRange> mergedRanges(std::vector<RecoveryTimeRange> ranges);

// The chunks whose key (file name, offset from segmentStart, length) is not poisoned, in order.
std::vector<RecoveryChunkWindow> unpoisonedChunks(const std::vector<RecoveryChunkWindow>& chunks,
                                                  const QString& audioFilename, const QDateTime& segmentStart,
                                                  const QSet<RecoveryPoisonedChunkKey>& poisonedKeys);

// The samples of a window cut into chunks of `chunkSamples` (the last one may be shorter), each
// with its wall-clock span at 16,000 samples per second from `windowStart`.
std::vector<RecoveryChunkWindow> recoveryChunkWindows(std::size_t sampleCount, const QDateTime& windowStart,
                                                      std::size_t chunkSamples);

// The root mean square of the samples, in single precision (0 for none).
float rootMeanSquare(const float* samples, std::size_t count);

}  // namespace quorix
