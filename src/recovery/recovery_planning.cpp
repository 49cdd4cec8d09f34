/*
 * Works out which stretches of time recovery still has to transcribe and how their samples are cut
 * into chunks. Covered ranges are subtracted from an interval, the open windows can be merged or
 * cut clear of given periods, and a window's samples become chunks, from which the poisoned ones
 * are filtered by key. The functions keep no state and work only on their arguments, so the same
 * input gives the same plan. Seconds become whole milliseconds whenever a time is shifted or a key
 * is made.
 */
#include "recovery/recovery_planning.h"

#include "core/clock.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

namespace quorix {
namespace {

qint64 roundedMilliseconds(double seconds) {
    // NaN needs its own test, since NaN < 0 is false and it would reach the integer cast. As an
    // example of the rounding, 0.0625 s is 62.5 ms and gives 63.
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    return static_cast<qint64>(std::round(seconds * 1000.0));  // std::round: halves away from zero
}

// Negative seconds move the instant back, which is how a gap's end is pulled in.
QDateTime shifted(const QDateTime& instant, double seconds) {
    return instant.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

// An open stretch before margins are applied. The flags tell which edges meet a covered range, as
// opposed to the interval's own start or end.
struct Gap {
    QDateTime start;
    QDateTime end;
    bool startCovered = false;
    bool endCovered = false;
};

}  // namespace

RecoveryPoisonedChunkKey RecoveryPoisonedChunkKey::fromSeconds(const QString& audioFilename, double startOffset,
                                                               double duration) {
    return {audioFilename, roundedMilliseconds(startOffset), roundedMilliseconds(duration)};
}

// Hashes the same three fields that equality compares, so equal keys land in the same bucket.
size_t qHash(const RecoveryPoisonedChunkKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.audioFilename, key.startOffsetMilliseconds, key.durationMilliseconds);
}

std::vector<RecoveryTimeRange> uncoveredWindows(const QDateTime& start, const QDateTime& end,
                                                const std::vector<RecoveryTimeRange>& covered,
                                                double minimumDuration, double edgeMargin) {
    if (end <= start) return {};
    std::vector<RecoveryTimeRange> clipped;
    for (const RecoveryTimeRange& range : covered) {
        // Clipping what is left keeps the cursor below between start and end, so no gap can reach
        // outside the interval.
        if (!(range.start < end && range.end > start)) continue;
        clipped.push_back({std::max(range.start, start), std::min(range.end, end)});
    }
    std::stable_sort(clipped.begin(), clipped.end(),
                     [](const RecoveryTimeRange& a, const RecoveryTimeRange& b) { return a.start < b.start; });

    std::vector<Gap> gaps;
    // The cursor is the latest time covered so far. For 0 to 100 s with 10-40, 20-30 and 60-70
    // covered, the gaps are 0-10, 40-60 and 70-100; 20-30 lies behind the cursor at 40 and changes
    // nothing.
    QDateTime cursor = start;
    bool atCoveredEnd = false;
    for (const RecoveryTimeRange& range : clipped) {
        if (range.start > cursor) gaps.push_back({cursor, range.start, atCoveredEnd, true});
        if (range.end > cursor) {
            cursor = range.end;
            atCoveredEnd = true;
        }
    }
    if (cursor < end) gaps.push_back({cursor, end, atCoveredEnd, false});

    std::vector<RecoveryTimeRange> kept;
    for (const Gap& gap : gaps) {
        // Only edges that meet a covered range move; the interval's own start and end never do.
        const QDateTime gapStart = gap.startCovered ? shifted(gap.start, edgeMargin) : gap.start;
        const QDateTime gapEnd = gap.endCovered ? shifted(gap.end, -edgeMargin) : gap.end;
        // The length is measured after the margins. With a margin of 2 s and a minimum of 10 s,
        // those gaps become 0-8, which is dropped, and 42-58 and 72-100, which are kept.
        if (secondsBetween(gapStart, gapEnd) >= minimumDuration) kept.push_back({gapStart, gapEnd});
    }
    return kept;
}

RecoveryTimeRange outsidePeriods(RecoveryTimeRange range, const std::vector<RecoveryTimeRange>& periods) {
    // Starts inside a period move to its end, until the start is clear of every period.
    for (bool moved = true; moved;) {
        // One pass is not enough when periods are out of order: with 20-30 listed before 10-20, a
        // start of 12 moves to 20 in the first pass and to 30 in the second. Each move goes
        // strictly forward, so the loop ends.
        moved = false;
        for (const RecoveryTimeRange& period : periods) {
            if (range.start >= period.start && range.start < period.end) {
                range.start = period.end;
                moved = true;
            }
        }
    }
    // The start is final by now, so the end can be cut. Each hit only brings the end closer, so
    // the earliest period wins in whatever order they come.
    for (const RecoveryTimeRange& period : periods) {
        if (period.start >= range.start && period.start < range.end) range.end = period.start;
    }
    // The start may have passed the end: 12-18 inside a period 10-20 gets the start 20, and
    // becomes the empty range 20-20.
    if (range.end < range.start) range.end = range.start;
    return range;
}

std::vector<RecoveryTimeRange> mergedRanges(std::vector<RecoveryTimeRange> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const RecoveryTimeRange& a, const RecoveryTimeRange& b) { return a.start < b.start; });
    std::vector<RecoveryTimeRange> merged;
    for (const RecoveryTimeRange& range : ranges) {
        if (!merged.empty() && merged.back().end >= range.start) {
            // The later end wins because a range can lie inside the one before: 0-10 followed by
            // 2-5 stays 0-10.
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

std::vector<RecoveryChunkWindow> unpoisonedChunks(const std::vector<RecoveryChunkWindow>& chunks,
                                                  const QString& audioFilename, const QDateTime& segmentStart,
                                                  const QSet<RecoveryPoisonedChunkKey>& poisonedKeys) {
    std::vector<RecoveryChunkWindow> kept;
    for (const RecoveryChunkWindow& chunk : chunks) {
        // Whole milliseconds let a chunk match its stored key although the seconds are computed
        // anew. A chunk cut at other offsets or with another length does not match.
        const auto key = RecoveryPoisonedChunkKey::fromSeconds(audioFilename, secondsBetween(segmentStart, chunk.start),
                                                               secondsBetween(chunk.start, chunk.end));
        if (!poisonedKeys.contains(key)) kept.push_back(chunk);
    }
    return kept;
}

std::vector<RecoveryChunkWindow> recoveryChunkWindows(std::size_t sampleCount, const QDateTime& windowStart,
                                                      std::size_t chunkSamples) {
    std::vector<RecoveryChunkWindow> chunks;
    // chunkSamples must be above 0, as the loop advances by it. 40,000 samples in chunks of 16,000
    // give [0, 16000), [16000, 32000) and [32000, 40000), spanning 0-1, 1-2 and 2-2.5 s.
    for (std::size_t begin = 0; begin < sampleCount; begin += chunkSamples) {
        const std::size_t end = std::min(begin + chunkSamples, sampleCount);
        // Both edges are computed from windowStart, not from the previous chunk, so rounding does
        // not add up and neighbours share the same instant.
        chunks.push_back({begin, end, shifted(windowStart, static_cast<double>(begin) / 16000.0),
                          shifted(windowStart, static_cast<double>(end) / 16000.0)});
    }
    return chunks;
}

float rootMeanSquare(const float* samples, std::size_t count) {
    if (count == 0) return 0.0f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
    return std::sqrt(sum / static_cast<float>(count));
}

}  // namespace quorix
