#include "recovery/audio_recovery_service.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/error_reporter.h"

#include <QDir>

namespace quorix {

AudioRecoveryService& AudioRecoveryService::shared() {
    static AudioRecoveryService instance(AppPaths::dataDirectory());
    return instance;
}

AudioRecoveryService::AudioRecoveryService(const QString& folder)
    : transcriptIDStore_(QDir(folder).filePath(QLatin1String(RecoveryTranscriptIDStore::fileName))),
      urgentRangeStore_(QDir(folder).filePath(QLatin1String(RecoveryUrgentRangeStore::fileName))) {}

void AudioRecoveryService::recordUrgentRange(AudioSource source, const QDateTime& start,
                                             qint64 sampleCount) {
    auto added = urgentRangeStore_.add(source, start, sampleCount);
    if (added) return;
    qCCritical(AppLog::transcription()).noquote()
        << "Urgent recovery range could not persist:" << added.error();
    reportError(ReportableError{QStringLiteral("RecoveryUrgentRangeStore"), 0, added.error()},
                QStringLiteral("recovery.urgent_range"));
}

}  // namespace quorix
