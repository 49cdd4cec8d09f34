/*
 * Playing a time range takes two stages: slices() works out which part of which segment file
 * covers each stretch of the range, and writeClip() copies those parts into one new file. slices()
 * works on the window list alone and opens no file, so missing or damaged audio shows up only
 * while writing. makeClip() runs writeClip() on a pool thread; writeClip() hands each slice to
 * appendSlice(), which reads through an AudioFileReader and appends to the shared
 * SegmentFileWriter. The hasGaps flag from the plan is passed through to the clip unchanged.
 */
#include "capture/audio_playback_clip_builder.h"

#include "capture/audio_file.h"
#include "core/app_paths.h"
#include "core/pool_task.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quorix::AudioPlaybackClipBuilder {

namespace {

// Samples are copied without resampling, so this must equal SegmentFileWriter::kSampleRate;
// otherwise clips would play at the wrong speed.
constexpr double kRate = 16000.0;
constexpr std::int64_t kBufferFrames = 16000;

// Milliseconds are the finest step. A double holds present-day epoch seconds to well under a
// microsecond, far below one frame (62.5 microseconds at 16 kHz).
double epochSeconds(const QDateTime& time) { return static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0; }

ClipFailure buildFailure(BuildError error) { return {ClipFailure::Kind::build, error, {}}; }
// The BuildError here and in systemFailure() is only a filler that description() ignores. The
// defaulted operator== does compare it, so it has to stay the same constant for two cancellations
// to be equal.
ClipFailure cancelled() { return {ClipFailure::Kind::cancelled, BuildError::incompleteRead, {}}; }
ClipFailure systemFailure(const QString& message) { return {ClipFailure::Kind::system, BuildError::incompleteRead, message}; }

// Appends one slice of one segment file to the clip.
std::expected<void, ClipFailure> appendSlice(const Slice& slice, SegmentFileWriter& output,
                                             const CancellationToken& cancellation) {
    auto opened = openAudioFileForReading(slice.url);
    if (!opened) return std::unexpected(systemFailure(opened.error()));
    AudioFileReader& file = **opened;
    // Checked before reading: the reader would quietly keep the first channel of a stereo file.
    if (file.sampleRate() != kRate || file.channels() != 1) return std::unexpected(buildFailure(BuildError::unsupportedFormat));
    // Seconds become the nearest frame: offset 2.5 gives frame 40,000 and duration 0.75 gives
    // 12,000 frames.
    const std::int64_t startFrame = std::llround(slice.offset * kRate);
    const std::int64_t frameCount = std::llround(slice.duration * kRate);
    const std::int64_t length = file.length();
    // Start and count are rounded separately, so together they may pass the end by one frame. With
    // 48,000 frames and a start at 40,000, a count of 8,001 is accepted and 8,000 are copied,
    // while 8,002 is refused.
    if (startFrame < 0 || frameCount < 1 || startFrame >= length || frameCount > (length - startFrame) + 1) {
        return std::unexpected(buildFailure(BuildError::incompleteRead));
    }
    if (!file.seek(startFrame)) return std::unexpected(buildFailure(BuildError::incompleteRead));
    std::int64_t toRead = std::min(frameCount, length - startFrame);
    std::vector<float> buffer(static_cast<std::size_t>(kBufferFrames));
    while (toRead > 0) {
        if (isCancelled(cancellation)) return std::unexpected(cancelled());
        const auto read = file.readFirstChannel(buffer.data(), std::min(toRead, kBufferFrames));
        if (!read) return std::unexpected(systemFailure(read.error()));
        // A read of nothing before the count is reached would repeat this loop forever, so it ends
        // the slice as incomplete.
        if (*read <= 0) return std::unexpected(buildFailure(BuildError::incompleteRead));
        if (auto written = output.write(std::span<const float>(buffer.data(), static_cast<std::size_t>(*read))); !written) {
            return std::unexpected(systemFailure(written.error()));
        }
        toRead -= *read;
    }
    return {};
}

}  // namespace

QString description(BuildError error) {
    switch (error) {
    case BuildError::invalidRange: return QStringLiteral("This transcript does not have a valid audio time range.");
    case BuildError::unsupportedFormat: return QStringLiteral("This recording has an unsupported audio format.");
    case BuildError::incompleteRead: return QStringLiteral("The selected recording could not be read completely.");
    case BuildError::bufferUnavailable: return QStringLiteral("The playback audio buffer could not be created.");
    }
    return {};
}

QString ClipFailure::description() const {
    switch (kind) {
    // The namespace must be spelled out, because inside this member the plain name finds the
    // member itself.
    case Kind::build: return AudioPlaybackClipBuilder::description(build);
    case Kind::cancelled: return QStringLiteral("The clip was cancelled.");
    case Kind::system: return message;
    }
    return message;
}

// Sweeps a cursor from start to end over the windows in time order. For a range of 100 to 110 s
// with windows 98 to 104 and 103 to 108, the first gives offset 2, duration 4 and the second
// offset 1, duration 4; the cursor stops at 108, so hasGaps is set. When no window matches, the
// plan is empty with hasGaps set, not an error.
std::expected<Plan, BuildError> slices(AudioSource source, const QDateTime& start, const QDateTime& end,
                                       const std::vector<AudioSegmentWindow>& windows) {
    if (!start.isValid() || !end.isValid() || !(end > start)) return std::unexpected(BuildError::invalidRange);
    const double rangeStart = epochSeconds(start);
    const double rangeEnd = epochSeconds(end);
    std::vector<const AudioSegmentWindow*> candidates;
    for (const AudioSegmentWindow& window : windows) {
        if (window.source != source || !std::isfinite(window.duration) || !(window.duration > 0) || !window.start.isValid()) {
            continue;
        }
        const double windowStart = epochSeconds(window.start);
        // Both comparisons are strict, so a window that merely touches the range at either end is
        // left out.
        if (windowStart < rangeEnd && windowStart + window.duration > rangeStart) candidates.push_back(&window);
    }
    std::ranges::stable_sort(candidates, [](const AudioSegmentWindow* a, const AudioSegmentWindow* b) {
        if (a->start != b->start) return a->start < b->start;
        return a->url < b->url;
    });
    Plan plan;
    double cursor = rangeStart;
    for (const AudioSegmentWindow* window : candidates) {
        const double windowStart = epochSeconds(window->start);
        // Starting no earlier than the cursor keeps overlapping windows from playing the same
        // moment twice.
        const double pieceStart = std::max(windowStart, cursor);
        const double pieceEnd = std::min(windowStart + window->duration, rangeEnd);
        // True for a window that lies wholly inside what earlier ones covered; the cursor must not
        // move back for it.
        if (!(pieceEnd > pieceStart)) continue;
        if (pieceStart > cursor) plan.hasGaps = true;
        plan.slices.push_back({window->url, pieceStart - windowStart, pieceEnd - pieceStart});
        cursor = pieceEnd;
        if (!(cursor < rangeEnd)) break;
    }
    if (cursor < rangeEnd) plan.hasGaps = true;
    return plan;
}

std::expected<Clip, ClipFailure> writeClip(const std::vector<Slice>& slices, bool hasGaps, const QString& folder,
                                           const CancellationToken& cancellation) {
    if (auto ready = AppPaths::ensurePrivateDirectory(folder); !ready) return std::unexpected(systemFailure(ready.error()));
    const QString path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".caf"));
    auto created = SegmentFileWriter::createExclusive(path);
    if (!created) return std::unexpected(systemFailure(created.error()));
    std::unique_ptr<SegmentFileWriter> output = std::move(*created);
    // Every failure after the file exists must leave through here: the writer is released first,
    // then the file is removed. A failed createExclusive() returns directly instead, since a file
    // at that path would not be ours to delete.
    auto fail = [&](ClipFailure failure) -> std::expected<Clip, ClipFailure> {
        output.reset();
        QFile::remove(path);
        return std::unexpected(std::move(failure));
    };
    for (const Slice& slice : slices) {
        if (isCancelled(cancellation)) return fail(cancelled());
        if (auto appended = appendSlice(slice, *output, cancellation); !appended) return fail(appended.error());
    }
    // Each appended slice adds at least one frame, so this catches an empty slice list.
    if (output->length() == 0) return fail(buildFailure(BuildError::incompleteRead));
    // Closes the file before its path is handed out, so the caller opens a finished clip.
    output.reset();
    return Clip{path, hasGaps};
}

QString clipDirectory() { return QDir(AppPaths::temporaryDirectory()).filePath(QStringLiteral("QuorixPlayback")); }

// The parameters are taken by value because the coroutine may outlive the caller's own copies
// while it waits for the pool.
QCoro::Task<std::expected<Clip, ClipFailure>> makeClip(std::vector<Slice> slices, bool hasGaps, CancellationToken cancellation) {
    QFuture<std::expected<Clip, ClipFailure>> written = runOnPool(
        [slices = std::move(slices), hasGaps, cancellation, folder = clipDirectory()] {
            // The clip folder lies inside this one, so the parent is made private before
            // writeClip() prepares the child.
            if (auto ready = AppPaths::ensurePrivateDirectory(AppPaths::temporaryDirectory()); !ready) {
                return std::expected<Clip, ClipFailure>(std::unexpected(systemFailure(ready.error())));
            }
            return writeClip(slices, hasGaps, folder, cancellation);
        });
    co_return co_await written;
}

}  // namespace quorix::AudioPlaybackClipBuilder
