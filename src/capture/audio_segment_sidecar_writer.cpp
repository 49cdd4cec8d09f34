/*
 * Keeps a running summary of one audio segment and rewrites it as a JSON file beside the audio.
 * record() measures a buffer on the caller's thread and queues the figures; the queued job adds
 * them to the shared State and, when a write is due, passes it to writeSidecar(), which encodes
 * and replaces the file. close() queues a last write behind the buffers already recorded, so it
 * belongs after the final record(). The static readers go the other way and recover the first
 * buffer's time from a sidecar on disk.
 */
#include "capture/audio_segment_sidecar_writer.h"

#include "capture/capture_diagnostics.h"
#include "core/app_info.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/outside_json.h"
#include "core/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>

namespace quorix {

namespace {

// Converting to UTC first makes the text end in Z, so it reads back as the same instant in
// whatever time zone the machine is then.
QString isoMillis(const QDateTime& instant) { return instant.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace

// Touched only by jobs on the serial queue, which run one after another; that is why it has no
// lock. Code on another thread must not read or change it directly.
struct AudioSegmentSidecarWriter::State {
    std::optional<Metadata> metadata;
    Statistics statistics;
    std::optional<QDateTime> lastWriteAt;
};

// Nothing is written here: the sidecar first appears when the job of the first non-empty buffer
// runs.
AudioSegmentSidecarWriter::AudioSegmentSidecarWriter(const QString& audioPath, AudioSource source,
                                                     const AudioStreamFormat& format)
    : source_(source),
      format_(format),
      state_(std::make_shared<State>()),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("com.quorix.audio.sidecar"))) {
    sidecarPath_ = sidecarPathFor(audioPath);
    appVersion_ = appVersionString();
}

AudioSegmentSidecarWriter::~AudioSegmentSidecarWriter() = default;

void AudioSegmentSidecarWriter::record(std::span<const float> samples, std::uint64_t hostTime, bool hostTimeValid) {
    // An empty buffer would divide by zero below, and it must not count as the segment's first
    // buffer.
    if (samples.empty()) {
        return;
    }
    float peak = 0;
    float meanSquare = 0;
    for (const float sample : samples) {
        const float magnitude = std::fabs(sample);
        // Comparisons with NaN are false, so without the second test a NaN sample would be passed
        // over. Once taken, it stays the peak of this buffer.
        if (magnitude > peak || std::isnan(magnitude)) {
            peak = magnitude;
        }
        meanSquare += sample * sample;
    }
    meanSquare /= static_cast<float>(samples.size());
    const std::int64_t frames = static_cast<std::int64_t>(samples.size());
    // Turns the mean back into a sum, because sums of buffers of different sizes can be added and
    // means cannot. Samples 0.5 and -0.5 give a mean square of 0.25 and a sum of 0.5.
    const double sumSquares = static_cast<double>(frames) * static_cast<double>(meanSquare);

    // The job owns what it needs; the writer object may be released right after close().
    auto state = state_;
    const QString sidecarPath = sidecarPath_;
    const AudioSource source = source_;
    const AudioStreamFormat format = format_;
    const QString appVersion = appVersion_;
    queue_->async([state, sidecarPath, source, format, appVersion, hostTime, hostTimeValid, frames, sumSquares, peak] {
        const QDateTime now = Clock::shared()->now();
        // Runs for the first buffer only; its host time and wall clock then stay fixed, while the
        // totals below change with each buffer.
        if (!state->metadata) {
            Metadata created;
            created.source = source;
            // The audio name is rebuilt from the sidecar's own name, so "microphone_a.json"
            // records "microphone_a.caf".
            created.audioFilename = QFileInfo(sidecarPath).completeBaseName() + QStringLiteral(".caf");
            created.firstBufferHostTime = hostTime;
            created.firstBufferHostTimeNanos = hostTime;  // host ticks are nanoseconds (time base 1/1)
            created.hostTimeValid = hostTimeValid;
            created.firstBufferWallClock = now;
            created.sampleRate = format.sampleRate;
            created.channelCount = static_cast<int>(format.channels);
            created.appVersion = appVersion;
            state->metadata = created;
        }
        Statistics& totals = state->statistics;
        totals.frameCount += frames;
        totals.sumSquares += sumSquares;
        if (totals.peakAmplitude <= peak) {
            totals.peakAmplitude = peak;
        }
        Metadata& metadata = *state->metadata;
        metadata.frameCount = totals.frameCount;
        // Counted from frames, not from the clock, so pauses between buffers add nothing: 24,000
        // frames at 16,000 Hz are 1.5 s.
        metadata.durationSeconds = static_cast<double>(totals.frameCount) / format.sampleRate;
        metadata.peakAmplitude = totals.peakAmplitude;
        // The level of the whole segment, not an average of buffer levels: a sum of 0.5 over 2
        // frames gives 0.5, and two more silent frames lower it to about 0.35.
        metadata.rmsAmplitude = totals.frameCount < 1
                                    ? 0.0f
                                    : static_cast<float>(std::sqrt(totals.sumSquares / static_cast<double>(totals.frameCount)));
        // The first buffer is written at once, later ones when a second has passed since the last
        // due write. Skipped buffers lose nothing, as their figures are already in the totals.
        const bool due = metadata.closedWallClock.has_value() || !state->lastWriteAt ||
                         state->lastWriteAt->msecsTo(now) >= 1000;
        if (due) {
            // Set before the attempt, so a failing disk is tried again about once a second and not
            // for every buffer.
            state->lastWriteAt = now;
            writeSidecar(sidecarPath, *state);
        }
    });
}

void AudioSegmentSidecarWriter::close() {
    auto state = state_;
    const QString sidecarPath = sidecarPath_;
    queue_->async([state, sidecarPath] {
        // No buffer was recorded, so there is no first-buffer time to describe and no sidecar is
        // made.
        if (!state->metadata) {
            return;
        }
        state->metadata->closedWallClock = Clock::shared()->now();
        writeSidecar(sidecarPath, *state);
    });
}

void AudioSegmentSidecarWriter::waitUntilIdle() { queue_->waitUntilIdle(); }

void AudioSegmentSidecarWriter::writeSidecar(const QString& sidecarPath, State& state) {
    QString error;
    qint64 code = 0;  // 0: the record could not be encoded, 1: the file could not be written
    std::optional<QByteArray> bytes = encode(*state.metadata, &error);
    if (bytes) {
        const auto written = writeFileAtomically(sidecarPath, *bytes);
        if (written) {
            return;
        }
        error = written.error();
        code = 1;
    }
    // Both flags stay set for the rest of the segment. They reach the disk with the next write
    // that succeeds, so the sidecar then tells that an earlier one failed.
    state.metadata->sidecarWriteFailed = true;
    state.metadata->archivable = false;
    qCCritical(AppLog::audio()).noquote() << "Sidecar write failed:" << error;
    reportCaptureError({QStringLiteral("AudioSegmentSidecarError"), code, error}, QStringLiteral("audio.sidecar"),
                       {{QStringLiteral("file"), QFileInfo(sidecarPath).fileName()}});
}

std::optional<QByteArray> AudioSegmentSidecarWriter::encode(const Metadata& metadata, QString* error) {
    // JSON has no form for NaN or infinity, and the library would write null in their place;
    // refusing keeps the last good sidecar on disk.
    if (!std::isfinite(metadata.sampleRate) || !std::isfinite(metadata.durationSeconds) ||
        !std::isfinite(metadata.peakAmplitude) || !std::isfinite(metadata.rmsAmplitude)) {
        if (error) {
            *error = QStringLiteral("The sidecar holds a number that is not finite and cannot be encoded");
        }
        return std::nullopt;
    }
    nlohmann::ordered_json json;
    json["schemaVersion"] = metadata.schemaVersion;
    json["source"] = rawValue(metadata.source).toStdString();
    json["audioFilename"] = metadata.audioFilename.toStdString();
    json["firstBufferHostTime"] = metadata.firstBufferHostTime;
    json["firstBufferHostTimeNanos"] = metadata.firstBufferHostTimeNanos;
    json["hostTimeValid"] = metadata.hostTimeValid;
    json["firstBufferWallClock"] = isoMillis(metadata.firstBufferWallClock).toStdString();
    json["sampleRate"] = metadata.sampleRate;
    json["channelCount"] = metadata.channelCount;
    json["bitDepthDescription"] = metadata.bitDepthDescription.toStdString();
    json["appVersion"] = metadata.appVersion.toStdString();
    json["frameCount"] = metadata.frameCount;
    json["durationSeconds"] = metadata.durationSeconds;
    json["peakAmplitude"] = metadata.peakAmplitude;
    json["rmsAmplitude"] = metadata.rmsAmplitude;
    // While the segment is open the key is left out altogether, so its absence means that no close
    // had been recorded at that write.
    if (metadata.closedWallClock) {
        json["closedWallClock"] = isoMillis(*metadata.closedWallClock).toStdString();
    }
    json["sidecarWriteFailed"] = metadata.sidecarWriteFailed;
    json["archivable"] = metadata.archivable;
    return QByteArray::fromStdString(json.dump());
}

// Only the last suffix is replaced: "a.b.caf" becomes "a.b.json" in the same folder.
QString AudioSegmentSidecarWriter::sidecarPathFor(const QString& audioPath) {
    const QFileInfo info(audioPath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".json"));
}

std::optional<QDateTime> AudioSegmentSidecarWriter::readFirstBufferWallClock(const QString& audioPath) {
    const auto bytes = readRegularFile(sidecarPathFor(audioPath), kMostSidecarBytes);
    if (!bytes) {
        return std::nullopt;
    }
    const nlohmann::json json = parseOutsideJson(*bytes);
    // The order matters: indexing a constant JSON object by a key it lacks is undefined, so
    // contains() has to come before the lookups.
    if (!json.is_object() || !json.contains("firstBufferWallClock") || !json["firstBufferWallClock"].is_string()) {
        return std::nullopt;
    }
    const QDateTime instant =
        QDateTime::fromString(QString::fromStdString(json["firstBufferWallClock"].get<std::string>()), Qt::ISODateWithMs);
    if (!instant.isValid()) {
        return std::nullopt;
    }
    return instant.toUTC();
}

// Gives a form such as "1.2.0 (34)", or "0.0.0 (0)" when the bundle names neither number.
QString AudioSegmentSidecarWriter::appVersionString() {
    const AppInfo& info = AppInfo::bundled();
    const QString version = info.shortVersion.value_or(QStringLiteral("0.0.0"));
    const QString build = info.buildNumber.value_or(QStringLiteral("0"));
    return version + QStringLiteral(" (") + build + QLatin1Char(')');
}

}  // namespace quorix
