#include "oversight/privacy_service.h"

#include "capture/audio_segment_windows.h"
#include "core/app_log.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "core/regular_file.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "platform/power/sleep_wake_monitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace quorix {

namespace {

QDateTime now() { return Clock::shared()->now(); }

void writeHours(const HoursAccumulator& hours) {
    AppSettings::setValue(SettingsKeys::hoursAccumulatedSecondsToday, hours.accumulatedSeconds);
    AppSettings::setValue(SettingsKeys::hoursAccumulatorDayStart, hours.dayStart.toString(Qt::ISODateWithMs));
}

HoursAccumulator loadHours(const QDateTime& at) {
    std::optional<QDateTime> dayStart;
    if (const auto text = AppSettings::value(SettingsKeys::hoursAccumulatorDayStart)) {
        const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
        if (parsed.isValid()) dayStart = parsed;
    }
    return HoursAccumulator::load(at, AppSettings::value(SettingsKeys::hoursAccumulatedSecondsToday), dayStart);
}

}  // namespace

QString PrivacyService::reasonName(PauseReason reason) {
    return reason == PauseReason::manual ? QStringLiteral("manual") : QStringLiteral("workHours");
}

PrivacyService& PrivacyService::shared() {
    static PrivacyService* service = new PrivacyService();
    return *service;
}

PrivacyService::PrivacyService(QObject* parent) : QObject(parent), hoursAccumulator_(loadHours(now())) {}

void PrivacyService::setCollaborators(PrivacyCollaborators collaborators) { collaborators_ = std::move(collaborators); }

bool PrivacyService::storedManualPause() {
    return AppSettings::read(SettingsKeys::privacyManuallyPaused);
}

void PrivacyService::start() {
    installObservers();
    restoreManualPause();
    workHoursTimer_ = std::make_unique<QTimer>();
    workHoursTimer_->setInterval(kWorkHoursCheckMs);
    connect(workHoursTimer_.get(), &QTimer::timeout, this, &PrivacyService::checkWorkHours);
    workHoursTimer_->start();
    updateHoursAccumulator(now());
    evaluateWorkHours();
    recordingStartedAt_ = isPaused_ ? std::nullopt : std::optional<QDateTime>(now());
    emit hoursChanged();
    qCInfo(AppLog::privacy()) << "Service started";
}

void PrivacyService::stop() {
    workHoursTimer_.reset();
    removeObservers();
    updateHoursAccumulator(now());
}

void PrivacyService::pause(PauseReason reason) {
    if (isPaused_) {
        if (reason == PauseReason::manual && pauseReason_ != PauseReason::manual) {
            pauseReason_ = PauseReason::manual;
            manualOverride_ = false;
            persistManualPause();
            qCInfo(AppLog::privacy()) << "Pause reason upgraded to manual";
            emit isPausedChanged();
        }
        return;
    }
    if (collaborators_.stopCapture) collaborators_.stopCapture(false);
    if (reason == PauseReason::manual) manualOverride_ = false;
    setPaused(true, reason);
    persistManualPause();
    updateHoursAccumulator(now());
    recordingStartedAt_.reset();
    emit hoursChanged();
    qCInfo(AppLog::privacy()).noquote() << QStringLiteral("Recording paused (reason: %1)").arg(reasonName(reason));
}

void PrivacyService::resume(PauseReason reason) {
    if (!isPaused_) return;
    if (reason == PauseReason::workHours && pauseReason_ == PauseReason::manual) return;
    if (reason == PauseReason::manual) manualOverride_ = true;
    setPaused(false, std::nullopt);
    persistManualPause();
    recordingStartedAt_ = now();
    emit hoursChanged();
    if (collaborators_.startCapture) {
        QMetaObject::invokeMethod(this, [this] {
            if (!isPaused_ && collaborators_.startCapture) collaborators_.startCapture();
        }, Qt::QueuedConnection);
    }
    qCInfo(AppLog::privacy()).noquote() << QStringLiteral("Recording resumed (reason: %1)").arg(reasonName(reason));
}

void PrivacyService::toggleManualPause() {
    if (isPaused_) {
        resume(PauseReason::manual);
    } else {
        pause(PauseReason::manual);
    }
}

void PrivacyService::removeObservers() {
    if (wakeObserver_) disconnect(wakeObserver_);
    if (becomeActiveObserver_) disconnect(becomeActiveObserver_);
    wakeObserver_ = {};
    becomeActiveObserver_ = {};
}

void PrivacyService::installObservers() {
    removeObservers();
    if (collaborators_.sleepWake) {
        wakeObserver_ = connect(collaborators_.sleepWake, &SleepWakeMonitor::didWake, this, [this] {
            qCInfo(AppLog::privacy()) << "System woke — reconciling work-hours pause state";
            checkWorkHours();
        }, Qt::QueuedConnection);
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        becomeActiveObserver_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                                        [this](Qt::ApplicationState state) {
                                            if (state == Qt::ApplicationActive) checkWorkHours();
                                        }, Qt::QueuedConnection);
    }
}

void PrivacyService::persistManualPause() {
    AppSettings::setValue(SettingsKeys::privacyManuallyPaused, isPaused_ && pauseReason_ == PauseReason::manual);
}

void PrivacyService::restoreManualPause() {
    if (!storedManualPause()) return;
    pause(PauseReason::manual);
    qCInfo(AppLog::privacy()) << "Restored manual pause from previous session";
}

void PrivacyService::evaluateWorkHours() {
    const bool enabled = AppSettings::read(SettingsKeys::workHoursEnabled);
    const int startHour = AppSettings::read(SettingsKeys::workHoursStart);
    const int endHour = AppSettings::read(SettingsKeys::workHoursEnd);
    const int hour = now().toLocalTime().time().hour();
    if (!enabled) {
        if (isPaused_ && pauseReason_ == PauseReason::workHours) {
            resume(PauseReason::workHours);
            qCInfo(AppLog::privacy()) << "Auto-resumed — work-hours setting disabled";
        }
        return;
    }
    if (startHour >= endHour) return;
    const QString window = QStringLiteral("(%1:00–%2:00)").arg(startHour).arg(endHour);
    if (hour < startHour || hour >= endHour) {
        if (isPaused_ || manualOverride_) return;
        pause(PauseReason::workHours);
        qCInfo(AppLog::privacy()).noquote() << QStringLiteral("Auto-paused — outside work hours ") + window;
    } else if (isPaused_ && pauseReason_ == PauseReason::workHours) {
        resume(PauseReason::workHours);
        qCInfo(AppLog::privacy()).noquote() << QStringLiteral("Auto-resumed — entered work hours ") + window;
    }
}

void PrivacyService::updateHoursAccumulator(const QDateTime& at) {
    hoursAccumulator_ = hoursAccumulator_.folded(recordingStartedAt_, at);
    if (recordingStartedAt_) recordingStartedAt_ = at;
    writeHours(hoursAccumulator_);
    emit hoursChanged();
}

void PrivacyService::checkWorkHours() {
    updateHoursAccumulator(now());
    evaluateWorkHours();
}

double PrivacyService::hoursRecordedToday() const {
    return hoursAccumulator_.folded(recordingStartedAt_, now()).accumulatedSeconds / 3600.0;
}

void PrivacyService::setPaused(bool paused, std::optional<PauseReason> reason) {
    const bool changed = paused != isPaused_ || reason != pauseReason_;
    isPaused_ = paused;
    pauseReason_ = reason;
    if (changed) emit isPausedChanged();
}

void PrivacyService::setErrorMessage(const QString& message) {
    errorMessage_ = message;
    emit errorMessageChanged();
}

void PrivacyService::deleteLastMinutes(int minutes) {
    const std::shared_ptr<ModelContext> context =
        collaborators_.modelContext ? collaborators_.modelContext() : nullptr;
    if (!context) return;
    const QDateTime cutoff = now().addSecs(-static_cast<qint64>(minutes) * 60);

    // Capture stops first, and speech of the period that is not stored yet is dropped rather than
    // flushed, so nothing of the deleted minutes is saved after the deletion.
    const bool wasPaused = isPaused_;
    if (collaborators_.discardSpeechAfter) collaborators_.discardSpeechAfter(cutoff);
    if (!wasPaused && collaborators_.stopCapture) collaborators_.stopCapture(false);
    if (collaborators_.discardSpeechAfter) collaborators_.discardSpeechAfter(cutoff);

    deleteStatementsAfter(cutoff, minutes);
    deleteSegmentsAfter(cutoff, minutes);

    if (!wasPaused && collaborators_.startCapture) {
        QMetaObject::invokeMethod(this, [this] {
            if (!isPaused_ && collaborators_.startCapture) collaborators_.startCapture();
        }, Qt::QueuedConnection);
    }

    const auto saved = context->save();
    if (!saved) {
        const QString description = saved.error().description();
        qCCritical(AppLog::privacy()).noquote() << QStringLiteral("Save failed in deleteLastMinutes: %1").arg(description);
        setErrorMessage(QStringLiteral("Failed to delete recent transcripts: ") + description);
        reportError(ReportableError{QStringLiteral("StoreError"), 0, description}, QStringLiteral("privacy.delete"),
                    QVariantMap{{QStringLiteral("minutes"), minutes}});
    }
}

int PrivacyService::deleteStatementsAfter(const QDateTime& cutoff, int minutes) {
    const std::shared_ptr<ModelContext> context = collaborators_.modelContext();
    auto fetched = context->fetch(FetchDescriptor<Transcript>(Transcript::Fields::startTime > cutoff));
    if (!fetched) {
        const QString description = fetched.error().description();
        qCCritical(AppLog::privacy()).noquote() << QStringLiteral("Transcript fetch failed in deleteLastMinutes: %1").arg(description);
        setErrorMessage(QStringLiteral("Failed to delete recent transcripts: ") + description);
        return 0;
    }
    int count = 0;
    for (const auto& statement : *fetched) {
        if (const auto snippet = statement->snippetPath(); snippet && collaborators_.deleteSnippet) {
            if (const auto failure = collaborators_.deleteSnippet(*snippet)) {
                setErrorMessage(QStringLiteral("Failed to delete a voice snippet: ") + *failure);
                qCCritical(AppLog::privacy()).noquote() << QStringLiteral("Voice snippet deletion failed: %1").arg(*failure);
                continue;
            }
        }
        context->remove(statement);
        ++count;
    }
    qCInfo(AppLog::privacy()).noquote()
        << QStringLiteral("Deleted %1 transcripts from last %2 minutes").arg(count).arg(minutes);
    return count;
}

void PrivacyService::deleteSegmentsAfter(const QDateTime& cutoff, int minutes) {
    const QString folder = collaborators_.audioDirectory ? collaborators_.audioDirectory() : QString();
    if (folder.isEmpty()) return;
    const QDir dir(folder);
    if (!dir.exists()) return;
    const QDateTime oldest = cutoff.addSecs(-300);
    int count = 0;
    for (const QFileInfo& entry : regularFilesIn(folder)) {
        if (entry.suffix() != QLatin1String("caf")) continue;
        const auto dates = segmentFileDates(entry.filePath());
        if (!dates || !(dates->created > oldest)) continue;
        QFile file(entry.filePath());
        QString failure;
        if (!file.remove()) {
            failure = QStringLiteral("%1: %2").arg(entry.fileName(), file.errorString());
        } else {
            const QString sidecarPath = dir.filePath(entry.completeBaseName() + QStringLiteral(".json"));
            QFile sidecar(sidecarPath);
            if (sidecar.exists() && !sidecar.remove()) {
                failure = QStringLiteral("%1: %2").arg(QFileInfo(sidecarPath).fileName(), sidecar.errorString());
            }
        }
        if (!failure.isEmpty()) {
            qCCritical(AppLog::privacy()).noquote() << QStringLiteral("Error deleting audio files: %1").arg(failure);
            setErrorMessage(QStringLiteral("Failed to delete recent audio: ") + failure);
            return;
        }
        ++count;
    }
    if (count > 0) {
        qCInfo(AppLog::privacy()).noquote()
            << QStringLiteral("Deleted %1 audio segments covering the last %2 minutes").arg(count).arg(minutes);
    }
}

}  // namespace quorix
