/*
 * Supervises the recording pipeline: it gathers readings into an assessment, feeds that to a state
 * machine and carries out the recovery command or banner that results. tick() is the centre, run
 * by a timer, after a wake and when the application becomes active. Recovery commands run
 * asynchronously; while one is in flight and within its time bound, ticks still assess but make no
 * new decision. The microphone monitor reports from its own queue, and its events are posted back
 * to this object's thread before they touch the phase or the banner. Banner state passes through
 * raiseAttention() and clearAttention().
 */
#include "oversight/pipeline_health_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "platform/power/sleep_wake_monitor.h"
#include "supervision/audio_heartbeat_store.h"
#include "oversight/mic_content_monitor.h"

#include <QGuiApplication>

namespace quorix {

namespace {

QDateTime now() { return Clock::shared()->now(); }

// A missing time gives 0, and so does one later than `at`. Fractions are cut: 7.9 s counts as 7.
qint64 wholeSecondsSince(const std::optional<QDateTime>& then, const QDateTime& at) {
    if (!then) return 0;
    return std::max<qint64>(0, static_cast<qint64>(secondsBetween(*then, at)));
}

}  // namespace

const QString PipelineHealthService::kPersistFailureText =
    QStringLiteral("Transcripts are failing to save. Restart Quorix; if this persists, check free disk space.");
// systemAudioWriteSucceeded() recognises its banner by comparing with this text, so the banner
// must be raised from this constant.
const QString PipelineHealthService::kSystemAudioSaveFailureText =
    QStringLiteral("System audio failed to save. Check available disk space, then pause and resume recording.");

PipelineHealthService& PipelineHealthService::shared() {
    static PipelineHealthService* service = new PipelineHealthService(AudioHeartbeatStore::shared());
    return *service;
}

PipelineHealthService::PipelineHealthService(AudioHeartbeatStore& heartbeats, QObject* parent)
    : QObject(parent), heartbeats_(heartbeats) {}

PipelineHealthService::~PipelineHealthService() = default;

// sleepWake is looked at only in start(), so probes set later bring no wake events; the function
// probes are read at each use.
void PipelineHealthService::setProbes(PipelineHealthProbes probes) { probes_ = std::move(probes); }

void PipelineHealthService::start() {
    // An existing timer marks the service as started; a second call would otherwise connect the
    // observers twice.
    if (timer_) return;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(kTickMs);
    connect(timer_.get(), &QTimer::timeout, this, &PipelineHealthService::tick);
    timer_->start();
    micMonitor_ = std::make_unique<MicContentMonitor>(
        heartbeats_,
        [this](const QDateTime& at, const HeartbeatSnapshot& snapshot, MicContentIssue issue) {
            handleMicContentIncident(at, snapshot, issue);
        },
        [this](MicContentIssue issue) {
            // The monitor calls on its own queue, so the work is posted to this object's thread,
            // where phase_ and the banner are changed. The incident handler above is called
            // directly and does its own posting.
            QMetaObject::invokeMethod(this, [this, issue] { handleMicContentAttention(issue); }, Qt::QueuedConnection);
        });
    micMonitor_->start();
    if (probes_.sleepWake) {
        wakeObserver_ = connect(probes_.sleepWake, &SleepWakeMonitor::didWake, this,
                                &PipelineHealthService::handleWake, Qt::QueuedConnection);
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        activeObserver_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                                  [this](Qt::ApplicationState state) {
                                      if (state == Qt::ApplicationActive) tick();
                                  }, Qt::QueuedConnection);
    }
    tick();
    qCInfo(AppLog::app()) << "Pipeline health monitoring started";
}

// Phase, cycle count, banner and any command in flight are left as they are, so a later start()
// goes on from them.
void PipelineHealthService::stop() {
    timer_.reset();
    micMonitor_.reset();
    if (wakeObserver_) disconnect(wakeObserver_);
    if (activeObserver_) disconnect(activeObserver_);
    wakeObserver_ = {};
    activeObserver_ = {};
}

void PipelineHealthService::handleWake() {
    // Set before tick(), so that this very assessment knows of the wake.
    lastWakeAt_ = now();
    tick();
}

void PipelineHealthService::resetDailyCyclesIfNeeded(const QDateTime& at) {
    // Compares local calendar dates, not elapsed hours: a count from 23:59 is cleared by a tick at
    // 00:01. tick() calls this before transition(), which is given the count.
    if (cyclesCountDate_ && cyclesCountDate_->toLocalTime().date() == at.toLocalTime().date()) return;
    cyclesCountDate_ = at;
    cyclesToday_ = 0;
}

void PipelineHealthService::tick() {
    const QDateTime at = now();
    resetDailyCyclesIfNeeded(at);
    // Both repairs get their chance before the readings are taken, so a detector made ready here
    // can already count as ready below.
    if (probes_.ensureVoiceDetectionReady) probes_.ensureVoiceDetectionReady(at);
    if (probes_.retryDiarizationInit) probes_.retryDiarizationInit(at);
    if (consecutivePersistFailures_ >= kPersistFailureLimit) raiseAttention(kPersistFailureText, true);

    const HeartbeatSnapshot snapshot = heartbeats_.snapshot();
    // The reference is the last system buffer, else the capture start, else now. With a last
    // buffer at 12:00:00, other output seen at 12:00:10 sets otherOutputSinceLastSystemBuffer;
    // output last seen at 11:59:50 does not.
    const QDateTime systemReference = snapshot.system ? *snapshot.system : captureStartedAt_.value_or(at);
    const std::optional<QDateTime> otherOutput = probes_.lastOtherOutputSeenAt ? probes_.lastOtherOutputSeenAt()
                                                                               : std::nullopt;
    PipelineReadings readings;
    readings.now = at;
    readings.isPaused = probes_.isPaused && probes_.isPaused();
    readings.isRecording = probes_.isRecording && probes_.isRecording();
    readings.micContent = snapshot.mic;
    readings.systemBuffer = snapshot.system;
    readings.captureStartedAt = captureStartedAt_;
    readings.lastWakeAt = lastWakeAt_;
    readings.isTranscriptionUnavailable = probes_.isTranscriptionUnavailable && probes_.isTranscriptionUnavailable();
    readings.hasSystemAudioError = probes_.hasSystemAudioError && probes_.hasSystemAudioError();
    readings.otherOutputSinceLastSystemBuffer = otherOutput && *otherOutput >= systemReference;
    readings.isVoiceDetectionReady = probes_.isVoiceDetectionReady && probes_.isVoiceDetectionReady();
    readings.speechSecondsSinceLastInference = speechSecondsSinceLastInference_;
    readings.lastInferenceSuccessAt = lastInferenceSuccessAt_;
    const PipelineAssessment assessment = assessPipeline(readings);
    if (assessment != lastAssessment_) {
        lastAssessment_ = assessment;
        emit lastAssessmentChanged();
    }

    if (recoveryInFlight_) {
        // A command that never comes back (a model download that stalls) must not stop supervision.
        if (secondsBetween(recoveryIssuedAt_, at) < kCommandBound) return;
        qCWarning(AppLog::app()) << "Pipeline recovery command did not finish in" << kCommandBound
                                 << "s; deciding again";
        recoveryInFlight_ = false;
        // Makes a late completion stale: if the command ran as generation 4, this gives 5, and its
        // callback then finds a mismatch and cannot clear the flag of command 6.
        ++commandGeneration_;
    }

    const RecoveryDecision decision = transition(phase_, assessment, at, cyclesToday_);
    // Counted before execute(), so an error report raised by this decision includes the finished
    // cycle. transition() itself was given the count without it.
    if (decision.completedCycle) ++cyclesToday_;
    if (!(decision.phase == phase_)) {
        qCInfo(AppLog::app()).noquote() << QStringLiteral("Pipeline health: %1 → %2 (assessment: %3)")
                                               .arg(phase_.description(), decision.phase.description(),
                                                    pipelineAssessmentName(assessment));
        addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("pipeline.health"),
                      QStringLiteral("health %1: %2 → %3")
                          .arg(pipelineAssessmentName(assessment), phase_.description(), decision.phase.description()));
        phase_ = decision.phase;
        emit phaseChanged();
    }
    execute(decision.command);

    // Banners raised outside an episode (failing saves, a failed capture restart, the content
    // monitor while idle or cooling down) come down with the first healthy assessment.
    if (assessment == PipelineAssessment::healthy && needsAttention_ &&
        decision.command.kind == RecoveryCommand::Kind::none &&
        consecutivePersistFailures_ < kPersistFailureLimit) {
        clearAttention();
    }
}

void PipelineHealthService::execute(const RecoveryCommand& command) {
    switch (command.kind) {
    case RecoveryCommand::Kind::none: return;
    case RecoveryCommand::Kind::reloadModel:
        qCCritical(AppLog::app()) << "Pipeline recovery stage 1: reloading Whisper model (CPU fallback)";
        addBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("pipeline.health"),
                      QStringLiteral("recovery stage 1: reload Whisper model (CPU fallback)"));
        runCommand(probes_.reloadModel);
        return;
    case RecoveryCommand::Kind::restartCapture:
        qCCritical(AppLog::app()) << "Pipeline recovery stage 2: restarting audio capture";
        addBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("pipeline.health"),
                      QStringLiteral("recovery stage 2: restart audio capture"));
        runCommand(probes_.restartCapture);
        return;
    case RecoveryCommand::Kind::clearAttention: clearAttention(); return;
    case RecoveryCommand::Kind::raiseAttention: raiseAttention(command.text, true); return;
    }
}

void PipelineHealthService::runCommand(const std::function<void(std::function<void()>)>& command) {
    // A probe that is not bound leaves nothing in flight, so the next tick decides again at once.
    if (!command) return;
    // Marked before posting, so a command that completes synchronously clears the flag afterwards
    // rather than having it set again. Queuing also keeps the command from running inside tick().
    recoveryInFlight_ = true;
    recoveryIssuedAt_ = now();
    const std::uint64_t generation = ++commandGeneration_;
    QMetaObject::invokeMethod(this, [this, command, generation] {
        command([this, generation] {
            if (generation != commandGeneration_) return;  // given up on already
            recoveryInFlight_ = false;
        });
    }, Qt::QueuedConnection);
}

void PipelineHealthService::raiseAttention(const QString& text, bool report) {
    // tick() repeats the save-failure banner while failures last, and this check keeps it from
    // being logged and reported again each time. A different text replaces the current banner.
    if (needsAttention_ && attentionReason_ == text) return;
    needsAttention_ = true;
    attentionReason_ = text;
    qCCritical(AppLog::app()).noquote() << QStringLiteral("Pipeline health needs attention: %1").arg(text);
    if (report) {
        reportError(ReportableError{QStringLiteral("PipelineHealthError"), 0,
                                    QStringLiteral("Pipeline recovery exhausted: ") + text},
                    QStringLiteral("pipeline.health"), QVariantMap{{QStringLiteral("cycles_today"), cyclesToday_}});
    }
    emit attentionChanged();
}

void PipelineHealthService::clearAttention() {
    // Other recoveries do not settle a failed system audio write, so the banner falls back to that
    // message, unreported, until systemAudioWriteSucceeded() drops the flag.
    if (systemAudioWriteFailureActive_) {
        raiseAttention(kSystemAudioSaveFailureText, false);
        return;
    }
    if (!needsAttention_) return;
    needsAttention_ = false;
    attentionReason_.reset();
    addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("pipeline.health"),
                  QStringLiteral("pipeline health recovered — attention cleared"));
    emit attentionChanged();
}

void PipelineHealthService::systemAudioWriteSucceeded() {
    // Dropped first, or clearAttention() would raise the banner again. Banners with another reason
    // are left up.
    systemAudioWriteFailureActive_ = false;
    if (attentionReason_ == kSystemAudioSaveFailureText) clearAttention();
}

void PipelineHealthService::recordInferenceSuccess() {
    lastInferenceSuccessAt_ = now();
    speechSecondsSinceLastInference_ = 0;
}

void PipelineHealthService::recordTranscriptPersisted() {
    lastTranscriptPersistedAt_ = now();
    consecutivePersistFailures_ = 0;
}

// Runs on the monitor's queue, so it logs from its arguments alone and posts the rest. lastWakeAt_
// is read inside the posted call, on the thread that writes it.
void PipelineHealthService::handleMicContentIncident(const QDateTime& at, const HeartbeatSnapshot& snapshot,
                                                     MicContentIssue issue) {
    const auto contentReference = snapshot.mic ? snapshot.mic : snapshot.captureStarted;
    const qint64 contentAge = wholeSecondsSince(contentReference, at);
    const qint64 callbackAge = wholeSecondsSince(snapshot.micCallback, at);
    const QString line = issue == MicContentIssue::writeFailure
                             ? QStringLiteral("Mic CAF write failure: savedContentAgo=%1s callbackAgo=%2s")
                             : QStringLiteral("Mic zero-content stale: nonZeroAgo=%1s callbackAgo=%2s");
    qCCritical(AppLog::audio()).noquote() << line.arg(contentAge).arg(callbackAge);
    // Copied because `snapshot` is a reference that may be gone when the posted call runs.
    const auto mic = snapshot.mic;
    const auto callback = snapshot.micCallback;
    QMetaObject::invokeMethod(this, [this, at, mic, callback] {
        if (probes_.reportMicZeroContent) probes_.reportMicZeroContent(at, mic, callback, lastWakeAt_);
    }, Qt::QueuedConnection);
}

void PipelineHealthService::handleMicContentAttention(MicContentIssue issue) {
    const QDateTime at = now();
    // The request waited in the event queue, so it is checked against fresh heartbeats. If it no
    // longer holds, the monitor is rearmed so that it can ask again; after stop() there is none to
    // rearm.
    if (!micContentAttentionConfirmed(heartbeats_.snapshot(), issue, at)) {
        if (micMonitor_) micMonitor_->rearmAttention();
        return;
    }
    if (!(phase_ == RecoveryPhase::attention())) {
        phase_ = RecoveryPhase::attention();
        emit phaseChanged();
    }
    const bool failing = issue == MicContentIssue::writeFailure;
    // This budget is separate from cyclesToday_ and is spent even when no restart probe is bound.
    // Once it refuses, no restart is scheduled and only the banner is raised.
    if (micMonitorRestartBudget_.consume(at)) {
        if (probes_.scheduleMicRestart) {
            probes_.scheduleMicRestart(failing ? QStringLiteral("mic CAF write failure")
                                               : QStringLiteral("written mic silence"));
        }
        raiseAttention(failing ? QStringLiteral("Microphone audio failed to save. Quorix is restarting its input. "
                                                "Check available disk space if this continues.")
                               : QStringLiteral("The microphone is delivering silence. Quorix is restarting its input. "
                                                "Check your input device in Sound settings if this continues."),
                       false);
        return;
    }
    qCCritical(AppLog::audio()) << "Mic monitor restart cap reached: two rebuilds in one hour; keeping attention banner";
    raiseAttention(QStringLiteral("The microphone is still not saving audio. Automatic input restarts are paused for "
                                  "an hour. Check your input device in Sound settings, or pause and resume recording."),
                   false);
}

}  // namespace quorix
