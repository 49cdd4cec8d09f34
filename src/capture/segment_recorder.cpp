#include "capture/segment_recorder.h"

#include "core/app_log.h"
#include "core/clock.h"

#include <QDir>
#include <QLocale>

namespace quorix {

SegmentRecorder::SegmentRecorder(AudioSource source, QString directory)
    : source_(source), directory_(std::move(directory)) {}

SegmentRecorder::~SegmentRecorder() {
    {
        std::lock_guard guard(mutex_);
        closeLocked();
    }
    // The close record of the last segment is written before the recorder is gone, so it is
    // never left to a job that outlives capture (and runs while the process winds down).
    waitForSidecar();
}

QString SegmentRecorder::segmentFileName(AudioSource source, const QDateTime& localTime) {
    const QString stamp = QLocale::c().toString(localTime, QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    return rawValue(source) + QLatin1Char('_') + stamp + QStringLiteral(".caf");
}

std::unique_ptr<SegmentFileWriter> SegmentRecorder::createSegmentFile() {
    const QDateTime local = Clock::shared()->now().toLocalTime();
    const QString base = segmentFileName(source_, local);
    QString error;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        QString name = base;
        if (attempt > 1) {
            name.insert(name.size() - 4, QStringLiteral("_%1").arg(attempt));
        }
        const QString path = QDir(directory_).filePath(name);
        auto created = SegmentFileWriter::createExclusive(path);
        if (created) {
            qCInfo(AppLog::audio()).noquote() << "Created segment:" << name;
            return std::move(*created);
        }
        error = created.error();
        if (!QFileInfo::exists(path)) {
            break;  // not a name clash: the folder refuses the file
        }
    }
    qCCritical(AppLog::audio()).noquote() << "Failed to create audio file:" << error;
    return nullptr;
}

SegmentRecorder::Result SegmentRecorder::write(std::span<const float> samples, std::uint64_t hostTime,
                                               bool hostTimeValid, const std::function<bool()>& stillWanted) {
    std::lock_guard guard(mutex_);
    if (stillWanted && !stillWanted()) {
        return {Outcome::dropped, {}};
    }
    const QDateTime now = Clock::shared()->now();
    if (start_ && file_) {
        const double elapsed = static_cast<double>(start_->msecsTo(now)) / 1000.0;
        if (elapsed >= kMaxSegmentSeconds) {
            closeLocked();
        } else if (file_->processingSampleRate() > 0 &&
                   elapsed - static_cast<double>(file_->length()) / file_->processingSampleRate() > kMaxClockLeadSeconds) {
            closeLocked();
        }
    }
    if (!file_) {
        file_ = createSegmentFile();
        start_ = now;
        if (file_) {
            sidecar_ = std::make_shared<AudioSegmentSidecarWriter>(file_->path(), source_,
                                                                   AudioStreamFormat{SegmentFileWriter::kSampleRate, 1});
            lastSidecar_ = sidecar_;
        } else {
            return {Outcome::openFailed, {}};
        }
    }
    const auto written = file_->write(samples);
    if (!written) {
        // A file that could not be brought back to its last whole buffer is closed: the next
        // buffer opens a new segment instead of writing into it blindly.
        if (!file_->writable()) {
            closeLocked();
        }
        return {Outcome::writeFailed, written.error()};
    }
    if (sidecar_) {
        sidecar_->record(samples, hostTime, hostTimeValid);
    }
    return {Outcome::written, {}};
}

void SegmentRecorder::close() {
    std::lock_guard guard(mutex_);
    closeLocked();
}

void SegmentRecorder::closeLocked() {
    if (file_) {
        const char* label = source_ == AudioSource::microphone ? "Closed mic segment:" : "Closed system segment:";
        qCInfo(AppLog::audio()).noquote() << label << file_->fileName()
                                          << QStringLiteral("(%1 frames)").arg(file_->length());
        file_.reset();
    }
    if (sidecar_) {
        sidecar_->close();
        sidecar_.reset();
    }
    start_.reset();
}

std::optional<QString> SegmentRecorder::openFilePath() const {
    std::lock_guard guard(mutex_);
    if (file_) {
        return file_->path();
    }
    return std::nullopt;
}

void SegmentRecorder::waitForSidecar() {
    std::shared_ptr<AudioSegmentSidecarWriter> sidecar;
    {
        std::lock_guard guard(mutex_);
        sidecar = lastSidecar_;
    }
    if (sidecar) {
        sidecar->waitUntilIdle();
    }
}

}  // namespace quorix
