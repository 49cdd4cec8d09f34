#pragma once

#include "model/audio_source.h"
#include "capture/serial_queue.h"
#include "platform/audio/audio_types.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quorix {

// Keeps the JSON sidecar of one segment file current: where the audio came from, when its
// first buffer arrived, its format and running totals, and whether the segment was closed and
// every write succeeded. The audio thread only measures a buffer and queues a job; encoding and
// the atomic file write happen on the writer's own serial queue, at most about once a second,
// and once more at the close.
class AudioSegmentSidecarWriter {
public:
    // A sidecar we write takes well under a kilobyte; one larger than this is not ours.
    static constexpr qint64 kMostSidecarBytes = 1024 * 1024;

    struct Statistics {
        std::int64_t frameCount = 0;
        double sumSquares = 0;
        float peakAmplitude = 0;
    };

    struct Metadata {
        int schemaVersion = 1;
        AudioSource source = AudioSource::microphone;
        QString audioFilename;
        std::uint64_t firstBufferHostTime = 0;
        std::uint64_t firstBufferHostTimeNanos = 0;
        bool hostTimeValid = false;
        QDateTime firstBufferWallClock;
        double sampleRate = 0;
        int channelCount = 0;
        QString bitDepthDescription = QStringLiteral("Float32");
        QString appVersion;
        std::int64_t frameCount = 0;
        double durationSeconds = 0;
        float peakAmplitude = 0;
        float rmsAmplitude = 0;
        std::optional<QDateTime> closedWallClock;
        bool sidecarWriteFailed = false;
        bool archivable = true;
    };

    AudioSegmentSidecarWriter(const QString& audioPath, AudioSource source, const AudioStreamFormat& format);
    ~AudioSegmentSidecarWriter();

    // The buffer just written into the segment (first channel of mono float samples), its host
    // time and whether that host time is valid. Returns at once.
    void record(std::span<const float> samples, std::uint64_t hostTime, bool hostTimeValid);
    // The segment was closed: write the final record at once (nothing when no buffer counted).
    void close();
    // Blocks until every queued job has run (for shutdown and tests).
    void waitUntilIdle();

    const QString& sidecarPath() const { return sidecarPath_; }

    // The record as the sidecar file holds it; fails for non-finite numbers.
    static std::optional<QByteArray> encode(const Metadata& metadata, QString* error);
    // The sidecar beside a segment file: "<base>.json".
    static QString sidecarPathFor(const QString& audioPath);
    // When the segment's first buffer arrived (to the millisecond), as its sidecar holds it;
    // absent when there is no sidecar, it cannot be read or it is larger than kMostSidecarBytes
    // (not read at all).
    static std::optional<QDateTime> readFirstBufferWallClock(const QString& audioPath);
    static QString appVersionString();

private:
    struct State;
    static void writeSidecar(const QString& sidecarPath, State& state);

    QString sidecarPath_;
    AudioSource source_;
    AudioStreamFormat format_;
    QString appVersion_;
    std::shared_ptr<State> state_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace quorix
