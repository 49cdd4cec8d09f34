/*
 * Extracts the opening seconds of a statement as samples by listing the segment files on the pool,
 * planning the slices, building a temporary clip and reading it back. Each stage is awaited before
 * the next, and a failure or cancellation ends the chain early. Once the clip exists, each way out
 * deletes it.
 */
#include "speakers/statement_clip.h"

#include "capture/audio_segment_windows.h"
#include "core/pool_task.h"

#include <QFile>

#include <qcoro/qcorofuture.h>

namespace quorix {

namespace {

using AudioPlaybackClipBuilder::ClipFailure;
using Result = std::expected<std::optional<std::vector<float>>, ClipFailure>;

Result cancelledResult() { return std::unexpected(ClipFailure{ClipFailure::Kind::cancelled, {}, {}}); }

}  // namespace

QCoro::Task<Result> statementClip(bool isSystemAudio, QDateTime start, QDateTime end, QString segmentFolder,
                                  CancellationToken cancellation) {
    // The earlier of the two ends wins: a 4 s statement keeps its own end, a 30 s one is cut at 10
    // s.
    const QDateTime clipEnd = std::min(start.addMSecs(static_cast<qint64>(kStatementClipSeconds * 1000)), end);
    QFuture<std::vector<AudioSegmentWindow>> listing =
        runOnPool([segmentFolder] { return listAudioSegmentWindows(segmentFolder, 0.0); });
    const std::vector<AudioSegmentWindow> windows = co_await listing;
    if (isCancelled(cancellation)) co_return cancelledResult();

    const AudioSource source = isSystemAudio ? AudioSource::systemAudio : AudioSource::microphone;
    const auto plan = AudioPlaybackClipBuilder::slices(source, start, clipEnd, windows);
    if (!plan) co_return std::unexpected(ClipFailure{ClipFailure::Kind::build, plan.error(), {}});
    // An uncovered span is a success without a value, distinct from a build error.
    if (plan->slices.empty()) co_return std::optional<std::vector<float>>();

    QCoro::Task<std::expected<AudioPlaybackClipBuilder::Clip, ClipFailure>> building =
        AudioPlaybackClipBuilder::makeClip(plan->slices, plan->hasGaps, cancellation);
    const auto clip = co_await building;
    if (!clip) co_return std::unexpected(clip.error());  // the builder removed its own partial file
    if (isCancelled(cancellation)) {
        QFile::remove(clip->url);
        co_return cancelledResult();
    }

    QCoro::Task<std::optional<std::vector<float>>> reading =
        readAudioWindowDetached(clip->url, 0.0, kStatementClipSeconds);
    std::optional<std::vector<float>> samples = co_await reading;
    // Deleted before the samples are looked at, so a failed read leaves no file either.
    QFile::remove(clip->url);
    if (samples && isCancelled(cancellation)) co_return cancelledResult();
    // 10 s at 16 kHz are 160,000 samples; a read of 160,012 loses its last 12, and a shorter one
    // is not padded.
    if (samples && samples->size() > static_cast<std::size_t>(kStatementClipMaxSamples)) {
        samples->resize(static_cast<std::size_t>(kStatementClipMaxSamples));
    }
    co_return samples;
}

}  // namespace quorix
