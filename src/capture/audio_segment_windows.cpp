/*
 * Finds the recorded segment files in a folder, works out when each began and how long it lasts,
 * and reads stretches of samples out of them. Listing goes through windowFor(), which rejects
 * files by name before it opens them and takes their dates from segmentFileDates(). Reading goes
 * through readAudioWindowNow(), which gives samples at the file's own rate. A file that cannot be
 * used is left out of the list, and a failed read gives an absent value.
 */
#include "capture/audio_segment_windows.h"

#include "core/app_log.h"
#include "capture/audio_file.h"
#include "capture/audio_segment_sidecar_writer.h"
#include "capture/file_dates.h"
#include "core/pool_task.h"
#include "core/regular_file.h"

#include <QFileInfo>
#include <QFuture>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace quorix {

namespace {

// At most this many frames (30 s at 16 kHz) are read into a window at once.
constexpr std::int64_t kReadBlockFrames = 480'000;

// Reads the 19 characters after the first underscore as local time, so
// "microphone_2024-05-01_09-30-00.caf" gives 09:30 local, returned in UTC. A shorter or different
// text fails to parse and gives nothing.
std::optional<QDateTime> timeInSegmentName(const QString& fileName) {
    const int underscore = fileName.indexOf(QLatin1Char('_'));
    if (underscore < 0) {
        return std::nullopt;
    }
    const QString stamp = fileName.mid(underscore + 1, 19);
    QDateTime local = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (!local.isValid()) {
        return std::nullopt;
    }
    return local.toUTC();
}

std::optional<AudioSegmentWindow> windowFor(const QFileInfo& entry, double minimumDuration) {
    if (entry.suffix().toLower() != QLatin1String("caf")) {
        return std::nullopt;
    }
    const QString name = entry.fileName();
    AudioSource source;
    if (name.startsWith(QLatin1String("microphone_"))) {
        source = AudioSource::microphone;
    } else if (name.startsWith(QLatin1String("systemAudio_"))) {
        source = AudioSource::systemAudio;
    } else {
        return std::nullopt;
    }
    const auto dates = segmentFileDates(entry.filePath());
    if (!dates) {
        return std::nullopt;
    }
    auto file = openAudioFileForReading(entry.filePath());
    if (!file) {
        qCWarning(AppLog::audio()).noquote() << "Skipping unreadable segment" << name << ":" << file.error();
        return std::nullopt;
    }
    const double duration = static_cast<double>((*file)->length()) / (*file)->sampleRate();
    // The minimum itself is too short: with 1.0 s at 16,000 Hz, 16,000 frames are dropped and
    // 16,001 kept. Written as a negation so that a NaN duration is dropped too.
    if (!(duration > minimumDuration)) {
        return std::nullopt;
    }
    return AudioSegmentWindow{entry.filePath(), source, dates->created, duration, dates->modified};
}

}  // namespace

// Tries three sources for the start in turn: the file system's creation date, the sidecar's
// first-buffer time (to the millisecond), then the file name (whole seconds). Without a start or a
// valid modification time the file has no place on the timeline.
std::optional<SegmentFileDates> segmentFileDates(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return std::nullopt;
    }
    const QDateTime modified = info.lastModified().toUTC();
    std::optional<QDateTime> created = fileCreationDate(path);
    if (!created) {
        created = AudioSegmentSidecarWriter::readFirstBufferWallClock(path);
    }
    if (!created) {
        created = timeInSegmentName(info.fileName());
    }
    if (!created || !modified.isValid()) {
        return std::nullopt;
    }
    return SegmentFileDates{created->toUTC(), modified};
}

// The windows keep the order of the folder listing, so a caller that needs time order must sort
// them.
std::vector<AudioSegmentWindow> listAudioSegmentWindows(const QString& folder, double minimumDuration) {
    std::vector<AudioSegmentWindow> windows;
    for (const QFileInfo& entry : regularFilesIn(folder)) {
        if (auto window = windowFor(entry, minimumDuration)) {
            windows.push_back(std::move(*window));
        }
    }
    return windows;
}

// Nothing is awaited here, so the folder is read on the thread that runs the coroutine.
QCoro::Task<std::vector<AudioSegmentWindow>> loadAudioSegmentWindows(QString folder, double minimumDuration) {
    co_return listAudioSegmentWindows(folder, minimumDuration);
}

std::optional<std::vector<float>> readAudioWindowNow(const QString& path, double start, double duration) {
    auto opened = openAudioFileForReading(path);
    if (!opened) {
        return std::nullopt;
    }
    AudioFileReader& file = **opened;
    const double rate = file.sampleRate();
    if (!(rate > 0) || !(duration > 0) || file.length() <= 0) {
        return std::nullopt;
    }
    // Compared as doubles before any conversion: a start or length past the file (or not a number)
    // never reaches an integer.
    const double first = std::max(start, 0.0) * rate;
    // A NaN start passes through std::max unchanged and is stopped by this negated comparison.
    if (!(first < static_cast<double>(file.length()))) {
        return std::nullopt;
    }
    const auto firstFrame = static_cast<std::int64_t>(first);
    // The request is cut to what remains: with 48,000 frames at 16,000 Hz, a start of 2.5 s and a
    // duration of 1 s give 8,000 frames, not 16,000.
    const auto toRead = static_cast<std::int64_t>(
        std::min(std::round(rate * duration), static_cast<double>(file.length() - firstFrame)));
    // A duration under half a frame rounds to zero and ends here.
    if (toRead <= 0) {
        return std::nullopt;
    }
    if (!file.seek(firstFrame)) {
        return std::nullopt;
    }
    // The buffer grows by what each block brings, never by the length the header claims: a sparse
    // file or a damaged header can claim billions of frames that were never recorded.
    std::vector<float> samples;
    std::int64_t filled = 0;
    while (filled < toRead) {
        const std::int64_t block = std::min(toRead - filled, kReadBlockFrames);
        samples.resize(static_cast<std::size_t>(filled + block));
        // The pointer is taken anew for each block, because resize() may have moved the samples.
        const auto read = file.readFirstChannel(samples.data() + filled, block);
        if (!read) {
            qCCritical(AppLog::transcription()).noquote() << "CAF window read failed:" << read.error();
            return std::nullopt;
        }
        filled += std::max<std::int64_t>(*read, 0);
        // A short block ends the reading and keeps what came before it, whereas a read error above
        // discards everything.
        if (*read < block) {
            break;
        }
    }
    if (filled == 0) {
        return std::nullopt;
    }
    // Drops the unfilled tail of the last block, which resize() had set to zeros and would
    // otherwise pass for silence.
    samples.resize(static_cast<std::size_t>(filled));
    return samples;
}

QCoro::Task<std::optional<std::vector<float>>> readAudioWindow(QString path, double start, double duration) {
    co_return readAudioWindowNow(path, start, duration);
}

QCoro::Task<std::optional<std::vector<float>>> readAudioWindowDetached(QString path, double start, double duration) {
    // The job holds its own copies of the arguments, so it does not depend on the coroutine's
    // frame while the file is read on a pool thread.
    QFuture<std::optional<std::vector<float>>> window =
        runOnPool([path, start, duration] { return readAudioWindowNow(path, start, duration); });
    co_return co_await window;
}

}  // namespace quorix
