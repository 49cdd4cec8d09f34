// The recovery scan: which segment files hold audio that never became statements. The listing,
// the statement read and the join run on the thread pool; the join walks files and statements
// once, both in time order.
#include "recovery/audio_recovery_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/pool_task.h"
#include "model/audio_source.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"

#include <QFileInfo>
#include <QHash>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace quorix {
namespace {

using SourceSpans = std::vector<std::pair<AudioSource, RecoveryTimeRange>>;

// Used both for a segment's end and for processed offsets, so the two round alike and a span
// handled up to the end leaves no stray millisecond open.
QDateTime shifted(const QDateTime& instant, double seconds) {
    return instant.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

// The spans of one source in start order, walked alongside segments in start order: each call
// hands back the spans that can overlap [start, end), moving past those that end too early for
// every later segment.
class SpanSweep {
public:
    // Spans may come in any order; they are sorted here, and the longest one sets how far back
    // collect has to look.
    explicit SpanSweep(std::vector<RecoveryTimeRange> spans) : spans_(std::move(spans)) {
        std::stable_sort(spans_.begin(), spans_.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        for (const RecoveryTimeRange& span : spans_) longest_ = std::max(longest_, span.start.msecsTo(span.end));
    }

    // Successive calls must have starts that do not go back, since first_ only moves forward and
    // spans it has passed are not seen again. Matches are appended to `into` unclipped.
    void collect(AudioSource source, const QDateTime& start, const QDateTime& end, SourceSpans& into) {
        // A span that starts before this point ends before `start`, however long it is. With a
        // longest span of 30 s and a start of 100 s, spans starting before 70 s can be passed for
        // good.
        const QDateTime reach = start.addMSecs(-longest_);
        while (first_ < spans_.size() && spans_[first_].start < reach) ++first_;
        for (std::size_t i = first_; i < spans_.size() && spans_[i].start < end; ++i) {
            // A short span can be within reach and still end too early, such as 75-80 in that
            // example. It is left out here, but first_ stays in front of it.
            if (spans_[i].end > start) into.push_back({source, spans_[i]});
        }
    }

private:
    std::vector<RecoveryTimeRange> spans_;
    // In milliseconds; 0 when there are no spans.
    qint64 longest_ = 0;
    std::size_t first_ = 0;
};

// One sweep for each source, so that a long span of one source does not lengthen the look-back of
// the other.
struct SourceSweeps {
    SpanSweep microphone;
    SpanSweep systemAudio;

    // Must sort by the same test as collect below, or a segment would be matched against the other
    // source's spans.
    static SourceSweeps of(const SourceSpans& spans) {
        std::vector<RecoveryTimeRange> microphone;
        std::vector<RecoveryTimeRange> systemAudio;
        for (const auto& [source, range] : spans) {
            (source == AudioSource::systemAudio ? systemAudio : microphone).push_back(range);
        }
        return {SpanSweep(std::move(microphone)), SpanSweep(std::move(systemAudio))};
    }
    void collect(const AudioSegmentWindow& segment, const QDateTime& end, SourceSpans& into) {
        (segment.source == AudioSource::systemAudio ? systemAudio : microphone).collect(segment.source, segment.start, end, into);
    }
};

// The one form of the lookup key for both filling and searching the hash. The file "a" with a
// start 5 s after the epoch gives "a@5000".
QString processedKey(const QString& fileName, const QDateTime& segmentStart) {
    return fileName + QLatin1Char('@') + QString::number(segmentStart.toMSecsSinceEpoch());
}

// Everything the pool thread needs, copied beforehand so that scanNow touches no member of the
// service. The shared pointer keeps the container alive until the scan ends.
struct ScanInputs {
    QString folder;
    std::shared_ptr<ModelContainer> container;
    std::vector<RecoveryProcessedRangeRecord> processed;
    std::vector<RecoveryUrgentRange> urgent;
    SourceSpans inHand;
    QDateTime now;
    QDateTime launchedAt;
};

struct ScanOutcome {
    std::vector<AudioSegmentWindow> segments;
    std::vector<RecoverySegmentWork> work;
    QString statementError;  // the statements could not be read: no work this time
};

// Runs on a pool thread: lists the files, reads the statements through a context of its own, then
// plans. Failures of the statement read are returned as text for scan to log.
ScanOutcome scanNow(const ScanInputs& inputs) {
    ScanOutcome outcome;
    outcome.segments = listAudioSegmentWindows(inputs.folder, 1.0);
    if (outcome.segments.empty() || !inputs.container) return outcome;
    // Planning needs start order for its sweeps, and the read below takes the first segment's
    // start as the earliest.
    std::stable_sort(outcome.segments.begin(), outcome.segments.end(),
                     [](const AudioSegmentWindow& a, const AudioSegmentWindow& b) { return a.start < b.start; });

    auto made = inputs.container->makeContext();
    if (!made) {
        outcome.statementError = made.error().description();
        return outcome;
    }
    SourceSpans statements;
    // A statement that ended by the first segment's start can overlap no segment, so it is not
    // read at all.
    const QDateTime earliest = outcome.segments.front().start;
    const auto walked = (*made)->visitValues(
        FetchDescriptor<Transcript>(Transcript::Fields::endTime > earliest),
        {Transcript::kStartTime, Transcript::kEndTime, Transcript::kAudioSourceRaw}, [&](const QVariantList& row) {
            // The indexes follow the order of the requested fields: start, end, source.
            statements.push_back({storedAudioSource(row[2].toString()), {row[0].toDateTime(), row[1].toDateTime()}});
            return true;
        });
    // Statements gathered before a failure are thrown away, because with half a list covered audio
    // would look open.
    if (!walked) {
        outcome.statementError = walked.error().description();
        return outcome;
    }
    // Speech in hand covers audio just as a stored statement does, and also moves the start of a
    // segment's tail.
    statements.insert(statements.end(), inputs.inHand.begin(), inputs.inHand.end());
    outcome.work = AudioRecoveryService::planRecoveryWork(outcome.segments, statements, inputs.processed, inputs.urgent,
                                                          inputs.now, inputs.launchedAt);
    return outcome;
}

}  // namespace

// Collects windows by up to three rules and merges them. Take a segment of 0-300 s from an earlier
// run, with statements at 0-100 and 130-280: the gap 100-130 is under 60 s and stays out, the 20 s
// after 280 come in as the tail, and an urgent range 110-120 brings in just those 10 s. The result
// is 110-120 and 280-300.
std::optional<RecoverySegmentWork> AudioRecoveryService::recoveryWork(
    const AudioSegmentWindow& segment, const QDateTime& now, const QDateTime& launchedAt,
    const std::vector<std::pair<AudioSource, RecoveryTimeRange>>& transcripts,
    const std::vector<std::pair<QString, RecoveryTimeRange>>& processed,
    const std::vector<std::pair<AudioSource, RecoveryTimeRange>>& urgent) {
    // Without a valid launch time every segment is treated as belonging to this run, so the
    // waiting time applies and no tail is added.
    const bool earlierRun = launchedAt.isValid() && segment.start < launchedAt;
    // This run may still be writing the file; an earlier run's file is final.
    if (!earlierRun && secondsBetween(segment.modifiedAt, now) < 60) return std::nullopt;
    const QDateTime segmentEnd = shifted(segment.start, segment.duration);
    std::vector<RecoveryTimeRange> covered;
    QDateTime tailStart = segment.start;
    for (const auto& [source, range] : transcripts) {
        if (source != segment.source) continue;
        covered.push_back(range);
        // The tail begins at the latest statement end, or at the segment's start when no statement
        // reaches into it. Processed spans do not move it, but they are in `covered` and so are
        // still subtracted from the tail.
        if (range.start < segmentEnd && range.end > tailStart) tailStart = range.end;
    }
    for (const auto& [url, range] : processed) {
        if (url == segment.url) covered.push_back(range);
    }
    // Windows start and end exactly at the statements and processed spans around them: a margin
    // there would leave the seconds in it to no one.
    std::vector<RecoveryTimeRange> windows = uncoveredWindows(segment.start, segmentEnd, covered, 60, 0);
    if (earlierRun) {
        // The minimum falls from 60 s to 1 ms, since the last words of an ended run may be short.
        // A statement running past the segment's end puts tailStart beyond it, and no window
        // results.
        for (const RecoveryTimeRange& window : uncoveredWindows(tailStart, segmentEnd, covered, 0.001, 0))
            windows.push_back(window);
    }
    for (const auto& [source, range] : urgent) {
        if (source != segment.source) continue;
        // The urgent range is cut to the segment. If it lies wholly outside, the end is not after
        // the start and uncoveredWindows returns nothing.
        const QDateTime start = range.start >= segment.start ? range.start : segment.start;
        const QDateTime end = range.end < segmentEnd ? range.end : segmentEnd;
        for (const RecoveryTimeRange& window : uncoveredWindows(start, end, covered, 0.001, 0)) windows.push_back(window);
    }
    // The rules can yield the same stretch twice, for example a tail longer than 60 s; merging
    // keeps it from being transcribed twice and restores time order.
    std::vector<RecoveryTimeRange> merged = mergedRanges(std::move(windows));
    if (merged.empty()) return std::nullopt;
    return RecoverySegmentWork{segment, std::move(merged)};
}

// Expects the segments in start order; statements and urgent ranges may come in any order. Each
// segment is given only what lies near it, which spares comparing every segment with every
// statement.
std::vector<RecoverySegmentWork> AudioRecoveryService::planRecoveryWork(
    const std::vector<AudioSegmentWindow>& segments, const SourceSpans& statements,
    const std::vector<RecoveryProcessedRangeRecord>& processed, const std::vector<RecoveryUrgentRange>& urgent,
    const QDateTime& now, const QDateTime& launchedAt) {
    QHash<QString, std::vector<RecoveryProcessedRangeRecord>> processedBySegment;
    for (const RecoveryProcessedRangeRecord& record : processed)
        processedBySegment[processedKey(record.audioFilename, record.segmentStart)].push_back(record);
    SourceSpans urgentSpans;
    for (const RecoveryUrgentRange& range : urgent) urgentSpans.push_back({range.source, {range.start, range.end}});

    SourceSweeps statementSweeps = SourceSweeps::of(statements);
    SourceSweeps urgentSweeps = SourceSweeps::of(urgentSpans);
    std::vector<RecoverySegmentWork> work;
    for (const AudioSegmentWindow& segment : segments) {
        const QDateTime end = shifted(segment.start, segment.duration);
        SourceSpans near;
        statementSweeps.collect(segment, end, near);
        SourceSpans urgentNear;
        urgentSweeps.collect(segment, end, urgentNear);
        std::vector<std::pair<QString, RecoveryTimeRange>> handled;
        // constFind leaves the hash unchanged for a segment without records, where operator[]
        // would add an empty list.
        const auto found = processedBySegment.constFind(processedKey(QFileInfo(segment.url).fileName(), segment.start));
        if (found != processedBySegment.constEnd()) {
            for (const RecoveryProcessedRangeRecord& record : *found)
                handled.push_back({segment.url, {shifted(segment.start, record.startOffset), shifted(segment.start, record.endOffset)}});
        }
        if (auto item = recoveryWork(segment, now, launchedAt, near, handled, urgentNear)) work.push_back(std::move(*item));
    }
    return work;
}

// Gathers the inputs on the calling thread, runs scanNow on the pool and resumes with its outcome.
// The stores are read before the first suspension, as they belong to the main thread.
QCoro::Task<AudioRecoveryService::Scan> AudioRecoveryService::scan() {
    ScanInputs inputs;
    inputs.folder = environment_.audioDirectory ? environment_.audioDirectory() : QString();
    if (inputs.folder.isEmpty()) co_return Scan{};
    inputs.container = environment_.container ? environment_.container() : nullptr;
    inputs.processed = processedRangeStore_.records();
    inputs.urgent = urgentRangeStore_.records();
    inputs.now = Clock::shared()->now();
    inputs.launchedAt = environment_.launchedAt;
    // Live speech is covered by a statement once stored, and until then it is in hand: taken
    // before the store is read, every second of it is found in one or the other, whatever is
    // stored meanwhile, so no pass transcribes it a second time.
    if (environment_.speechInHand) inputs.inHand = environment_.speechInHand();
    // The lambda holds its own copy of the inputs, so the pool shares nothing with this coroutine
    // and inputs.urgent can still be moved into the result. These are the urgent ranges the plan
    // was made from, not those added during the scan.
    QFuture<ScanOutcome> scanning = runOnPool([inputs] { return scanNow(inputs); });
    ScanOutcome outcome = co_await scanning;
    if (!outcome.statementError.isEmpty()) {
        // Reading it as "no statements" would transcribe every segment again and duplicate them.
        qCCritical(AppLog::transcription()).noquote()
            << "Recovery scan skipped — statements could not be read:" << outcome.statementError;
        co_return Scan{};
    }
    co_return Scan{std::move(outcome.segments), std::move(outcome.work), true, std::move(inputs.urgent)};
}

QCoro::Task<std::vector<RecoverySegmentWork>> AudioRecoveryService::scanForRecoveryWork() {
    auto scanning = scan();
    Scan result = co_await scanning;
    co_return std::move(result.work);
}

// Hands over the files that still have work. This happens for an empty set too; only the log line
// depends on there being work.
QCoro::Task<> AudioRecoveryService::protectUntranscribedSegments() {
    auto scanning = scanForRecoveryWork();
    const std::vector<RecoverySegmentWork> work = co_await scanning;
    QSet<QString> files;
    for (const RecoverySegmentWork& item : work) files.insert(item.segment.url);
    setProtectedFiles(files);
    if (!work.empty()) {
        qCInfo(AppLog::transcription()).noquote()
            << QStringLiteral("Recovery scan: %1 audio segment(s) lack transcripts — protected from sweep")
                   .arg(static_cast<qint64>(work.size()));
    }
}

}  // namespace quorix
