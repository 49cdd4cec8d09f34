/*
 * Turns the engine's timed segments into statement rows with absolute times. rowsFromResults()
 * flattens the results, drops filler and passes the rest to makeSegmentRows(), which joins
 * neighbours until a row would grow too long. Segment times count from the chunk's start and
 * become dates only when a row is closed.
 */
#include "speech/segment_rows.h"

#include "speech/speech_engine.h"
#include "speech/speech_output_filters.h"

#include <QStringList>

#include <cmath>
#include <optional>

namespace quorix {

QDateTime offsetBySeconds(const QDateTime& start, double seconds) {
    // Rounds rather than truncates: 2.0006 seconds adds 2001 ms, not 2000.
    return start.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

std::vector<SegmentRow> makeSegmentRows(const std::vector<KeptSegment>& segments,
                                        const QDateTime& chunkStart, double maxSpanSeconds) {
    struct OpenRow {
        double start = 0.0;
        double end = 0.0;
        QStringList texts;
    };
    std::vector<SegmentRow> rows;
    std::optional<OpenRow> open;
    auto close = [&] {
        rows.push_back({open->texts.join(QLatin1Char(' ')), offsetBySeconds(chunkStart, open->start),
                        offsetBySeconds(chunkStart, open->end)});
        open.reset();
    };
    for (const KeptSegment& segment : segments) {
        const QString text = stripSpecialTokens(segment.text);
        // A skipped segment neither opens a row nor moves the end of the open one.
        if (text.isEmpty()) continue;
        // The span runs from the row's start to this segment's end, pauses included. With a limit
        // of 30, segments 0-12, 12-28 and 28-35 give the rows 0-28 and 28-35, as 35 - 0 exceeds
        // 30; exactly 30 still fits.
        if (open && segment.end - open->start > maxSpanSeconds) close();
        if (!open) open = OpenRow{segment.start, segment.end, {}};
        open->texts.append(text);
        open->end = segment.end;
    }
    if (open) close();
    return rows;
}

std::vector<SegmentRow> rowsFromResults(const std::vector<SpeechResult>& results,
                                        const QDateTime& chunkStart, const QDateTime& fallbackEnd,
                                        int* droppedFillers) {
    *droppedFillers = 0;
    std::vector<KeptSegment> all;
    for (const SpeechResult& result : results) {
        for (const SpeechSegment& segment : result.segments) {
            all.push_back({segment.text, static_cast<double>(segment.start), static_cast<double>(segment.end)});
        }
    }
    // When segments exist but all are filler, the answer is no rows; the whole-text fallback below
    // is not tried.
    if (!all.empty()) {
        std::vector<KeptSegment> kept;
        for (const KeptSegment& segment : all) {
            if (!isFillerSegment(segment.text, segment.end - segment.start)) kept.push_back(segment);
        }
        *droppedFillers = static_cast<int>(all.size() - kept.size());
        return makeSegmentRows(kept, chunkStart, 30.0);
    }
    if (results.empty()) return {};
    const QString text = results.front().text.trimmed();
    // Text without segments has no timing, so its duration is passed as 0.
    if (isFillerSegment(text, 0.0)) {
        *droppedFillers = 1;
        return {};
    }
    return {SegmentRow{text, chunkStart, fallbackEnd}};
}

}  // namespace quorix
