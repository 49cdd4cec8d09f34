#pragma once

#include "capture/audio_segment_windows.h"
#include "core/cancellation.h"
#include "model/audio_source.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <vector>

namespace quorix {

// Joins the parts of the segment files that cover a time range of one source into one temporary
// clip (CAF, float32, 16 kHz, mono) in a private folder. Used to play a statement and to cut a
// statement's voice sample. Planning is pure; writing runs off the main thread.
namespace AudioPlaybackClipBuilder {

// One piece of one segment file.
struct Slice {
    QString url;
    double offset = 0;    // seconds from the file's start
    double duration = 0;  // seconds
    bool operator==(const Slice&) const = default;
};

struct Plan {
    std::vector<Slice> slices;  // in playing order
    bool hasGaps = false;       // some part of the range lies in no slice
    bool operator==(const Plan&) const = default;
};

struct Clip {
    QString url;  // the caller owns the file and deletes it
    bool hasGaps = false;
};

enum class BuildError { invalidRange, unsupportedFormat, incompleteRead, bufferUnavailable };
QString description(BuildError error);

// Why a clip was not written: one of the builder's own errors, cancellation, or the text of a
// file-system or audio-library error.
struct ClipFailure {
    enum class Kind { build, cancelled, system };
    Kind kind = Kind::build;
    BuildError build = BuildError::incompleteRead;
    QString message;
    QString description() const;
    bool operator==(const ClipFailure&) const = default;
};

// The pieces of the source's windows that cover [start, end), each beginning where the one before
// ended (ties of start ordered by path). invalidRange when a date is invalid or end <= start.
std::expected<Plan, BuildError> slices(AudioSource source, const QDateTime& start, const QDateTime& end,
                                       const std::vector<AudioSegmentWindow>& windows);

// Writes the slices back to back into a new "<UUID>.caf" in `folder` (created private, 0700; a
// folder owned by someone else is refused). Checks `cancellation` before each slice and each
// one-second read. No partial file survives a failure.
std::expected<Clip, ClipFailure> writeClip(const std::vector<Slice>& slices, bool hasGaps, const QString& folder,
                                           const CancellationToken& cancellation = {});

// The folder clips are written to: "QuorixPlayback" in the app's private temporary folder.
QString clipDirectory();

// writeClip into clipDirectory() on a worker thread.
QCoro::Task<std::expected<Clip, ClipFailure>> makeClip(std::vector<Slice> slices, bool hasGaps,
                                                      CancellationToken cancellation = {});

}  // namespace AudioPlaybackClipBuilder

}  // namespace quorix
