#pragma once

#include "supervision/mic_content_evaluation.h"
#include "supervision/pipeline_assessment.h"
#include "supervision/recovery_state.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class AudioHeartbeatStore;
class MicContentMonitor;
class SleepWakeMonitor;

// What the health monitor reads and drives of the rest of the application; the app binds each
// member to its service. Left empty: false / absent / nothing. All are called on the main thread.
struct PipelineHealthProbes {
    std::function<bool()> isPaused;
    std::function<bool()> isRecording;
    std::function<bool()> isTranscriptionUnavailable;
    std::function<bool()> hasSystemAudioError;
    std::function<bool()> isVoiceDetectionReady;
    std::function<std::optional<QDateTime>()> lastOtherOutputSeenAt;
    // Lazily loaded models get a chance to recover on every tick (each limits itself).
    std::function<void(const QDateTime&)> ensureVoiceDetectionReady;
    std::function<void(const QDateTime&)> retryDiarizationInit;
    // Recovery commands: each calls `done` when finished (it may never, see kCommandBound).
    std::function<void(std::function<void()> done)> reloadModel;
    std::function<void(std::function<void()> done)> restartCapture;
    // Microphone-content handling.
    std::function<void(const QString& reason)> scheduleMicRestart;
    std::function<void(const QDateTime& now, const std::optional<QDateTime>& content,
                       const std::optional<QDateTime>& callback, const std::optional<QDateTime>& wake)>
        reportMicZeroContent;
    // Wakes from sleep; may be null.
    SleepWakeMonitor* sleepWake = nullptr;
};

// Watches capture, detection, transcription and saving while they run unattended. Every 30 s, after
// a wake and when the application becomes active it assesses the chain, runs one step of the
// recovery state machine (reload the model, restart capture, or raise the banner) and owns the
// banner (needsAttention, attentionReason). Hosts the microphone-content monitor. One process-wide
// instance on the main thread; time comes from Clock::shared().
class PipelineHealthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needsAttention READ needsAttention NOTIFY attentionChanged)
    Q_PROPERTY(QString attentionReason READ attentionReasonText NOTIFY attentionChanged)

public:
    static constexpr int kTickMs = 30'000;
    // A recovery command that has not finished after this many seconds stops holding decisions.
    static constexpr double kCommandBound = 600;
    static constexpr int kPersistFailureLimit = 5;

    static const QString kPersistFailureText;
    static const QString kSystemAudioSaveFailureText;

    static PipelineHealthService& shared();

    explicit PipelineHealthService(AudioHeartbeatStore& heartbeats, QObject* parent = nullptr);
    ~PipelineHealthService() override;
    void setProbes(PipelineHealthProbes probes);

    void start();
    void stop();
    void tick();
    // A wake from sleep: remembers it and ticks.
    void handleWake();

    void raiseAttention(const QString& text, bool report);
    void clearAttention();

    // Written by capture.
    void setCaptureStartedAt(const QDateTime& at) { captureStartedAt_ = at; }
    void setSystemAudioWriteFailureActive(bool active) { systemAudioWriteFailureActive_ = active; }
    void systemAudioWriteSucceeded();
    // Written by transcription and detection.
    void recordInferenceSuccess();
    void addSpeechSeconds(double seconds) { speechSecondsSinceLastInference_ += seconds; }
    void recordTranscriptPersisted();
    void recordTranscriptPersistFailure() { ++consecutivePersistFailures_; }

    // The microphone-content monitor's attention request, on the main thread.
    void handleMicContentAttention(MicContentIssue issue);

    bool needsAttention() const { return needsAttention_; }
    const std::optional<QString>& attentionReason() const { return attentionReason_; }
    QString attentionReasonText() const { return attentionReason_.value_or(QString()); }
    PipelineAssessment lastAssessment() const { return lastAssessment_; }
    const RecoveryPhase& phase() const { return phase_; }
    int cyclesToday() const { return cyclesToday_; }
    bool recoveryInFlight() const { return recoveryInFlight_; }
    bool isStarted() const { return timer_ != nullptr; }
    MicContentMonitor* micMonitor() const { return micMonitor_.get(); }
    const std::optional<QDateTime>& lastWakeAt() const { return lastWakeAt_; }
    double speechSecondsSinceLastInference() const { return speechSecondsSinceLastInference_; }
    int consecutivePersistFailures() const { return consecutivePersistFailures_; }

signals:
    void attentionChanged();
    void phaseChanged();
    void lastAssessmentChanged();

private:
    void resetDailyCyclesIfNeeded(const QDateTime& now);
    void execute(const RecoveryCommand& command);
    void runCommand(const std::function<void(std::function<void()>)>& command);
    void handleMicContentIncident(const QDateTime& now, const HeartbeatSnapshot& snapshot, MicContentIssue issue);

    AudioHeartbeatStore& heartbeats_;
    PipelineHealthProbes probes_;

    bool needsAttention_ = false;
    std::optional<QString> attentionReason_;
    PipelineAssessment lastAssessment_ = PipelineAssessment::indeterminate;
    bool systemAudioWriteFailureActive_ = false;
    std::optional<QDateTime> lastInferenceSuccessAt_;
    std::optional<QDateTime> lastTranscriptPersistedAt_;
    double speechSecondsSinceLastInference_ = 0;
    int consecutivePersistFailures_ = 0;
    RecoveryPhase phase_;
    int cyclesToday_ = 0;
    std::optional<QDateTime> cyclesCountDate_;
    MicMonitorRestartBudget micMonitorRestartBudget_;
    bool recoveryInFlight_ = false;
    QDateTime recoveryIssuedAt_;
    std::uint64_t commandGeneration_ = 0;
    std::optional<QDateTime> lastWakeAt_;
    std::optional<QDateTime> captureStartedAt_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<MicContentMonitor> micMonitor_;
    QMetaObject::Connection wakeObserver_;
    QMetaObject::Connection activeObserver_;
};

}  // namespace quorix
