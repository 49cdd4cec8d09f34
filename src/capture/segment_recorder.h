#pragma once

#include "capture/audio_file.h"
#include "capture/audio_segment_sidecar_writer.h"
#include "model/audio_source.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace quorix {

// The open segment of one source: its file, when it was opened, and its sidecar. One lock covers
// a whole write (rotation, opening, the write, the sidecar hand-off) and a close, so a close from
// the main thread never meets a half-done write on the audio thread.
class SegmentRecorder {
public:
    static constexpr double kMaxSegmentSeconds = 300.0;
    static constexpr double kMaxClockLeadSeconds = 2.0;

    enum class Outcome { written, openFailed, writeFailed, dropped };
    struct Result {
        Outcome outcome = Outcome::dropped;
        QString error;
    };

    SegmentRecorder(AudioSource source, QString directory);
    // Closes the open segment and waits until its sidecar is written.
    ~SegmentRecorder();

    // Rotates when due, opens a segment when none is open, writes the buffer and hands it to the
    // sidecar. `stillWanted` (optional) is asked under the lock before anything is opened or
    // written; false drops the buffer (its producer was stopped meanwhile). After a failed write
    // the segment stays open and the next buffer is written into it, unless the file could not
    // be kept whole: then it is closed and the next buffer opens a new segment.
    Result write(std::span<const float> samples, std::uint64_t hostTime, bool hostTimeValid,
                 const std::function<bool()>& stillWanted = {});
    // Closes the open segment and its sidecar; with none open it only forgets the start.
    void close();

    // The name a segment opened at `localTime` gets: "<source>_yyyy-MM-dd_HH-mm-ss.caf".
    static QString segmentFileName(AudioSource source, const QDateTime& localTime);
    // Creates the segment file for now; a name already taken gets "_2", "_3"... so an earlier
    // segment is never replaced.
    std::unique_ptr<SegmentFileWriter> createSegmentFile();

    const QString& directory() const { return directory_; }
    std::optional<QString> openFilePath() const;
    // The sidecar writers closed so far are not kept; this waits for the open one (tests).
    void waitForSidecar();

private:
    void closeLocked();

    AudioSource source_;
    QString directory_;
    mutable std::mutex mutex_;
    std::unique_ptr<SegmentFileWriter> file_;
    std::optional<QDateTime> start_;
    std::shared_ptr<AudioSegmentSidecarWriter> sidecar_;
    std::shared_ptr<AudioSegmentSidecarWriter> lastSidecar_;
};

}  // namespace quorix
