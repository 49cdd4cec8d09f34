#pragma once

#include "model/audio_source.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace quorix {

// One segment file as later stages see it: which source, when it started, how long it lasts.
struct AudioSegmentWindow {
    QString url;  // the file's path
    AudioSource source = AudioSource::microphone;
    QDateTime start;
    double duration = 0;
    QDateTime modifiedAt;
    bool operator==(const AudioSegmentWindow&) const = default;
};

struct SegmentFileDates {
    QDateTime created;
    QDateTime modified;
};

// The creation and modification dates of a segment file. The creation date is fileCreationDate()
// when the file system has one, otherwise the first buffer's time in the segment's sidecar (to the
// millisecond), otherwise the local time in the segment's name ("microphone_yyyy-MM-dd_HH-mm-ss.caf",
// to the second). Absent when none can be had.
std::optional<SegmentFileDates> segmentFileDates(const QString& path);

// Lists the segment files of a folder in listing order, leaving out files that are not segments,
// cannot be opened (a log line names them) or last no longer than the minimum. Never fails.
std::vector<AudioSegmentWindow> listAudioSegmentWindows(const QString& folder, double minimumDuration);
QCoro::Task<std::vector<AudioSegmentWindow>> loadAudioSegmentWindows(QString folder, double minimumDuration);

// The first channel's samples of a window of a file: from `start` seconds, `duration` seconds long,
// ending early at the end of the file. Nothing when there is nothing to read or the read fails.
std::optional<std::vector<float>> readAudioWindowNow(const QString& path, double start, double duration);
QCoro::Task<std::optional<std::vector<float>>> readAudioWindow(QString path, double start, double duration);
// The same read on a worker thread.
QCoro::Task<std::optional<std::vector<float>>> readAudioWindowDetached(QString path, double start, double duration);

}  // namespace quorix
