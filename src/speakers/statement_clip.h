#pragma once

#include "capture/audio_playback_clip_builder.h"
#include "core/cancellation.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>
#include <vector>

namespace quorix {

inline constexpr double kStatementClipSeconds = 10.0;
inline constexpr int kStatementClipMaxSamples = 160'000;

// The recorded audio of the first 10 s of a statement (16 kHz mono, at most 160,000 samples) from
// the segment files of its source in `segmentFolder`: the covering pieces are joined into a
// temporary clip in the private clip folder, read back and the clip deleted, whatever the outcome.
// Nothing when no segment of the source covers the span. Fails with invalidRange for an empty
// span, with `cancelled` when `cancellation` is set at a checkpoint (after the listing, during
// and after the build, after the read), or with the builder's error.
QCoro::Task<std::expected<std::optional<std::vector<float>>, AudioPlaybackClipBuilder::ClipFailure>> statementClip(
    bool isSystemAudio, QDateTime start, QDateTime end, QString segmentFolder, CancellationToken cancellation = {});

}  // namespace quorix
