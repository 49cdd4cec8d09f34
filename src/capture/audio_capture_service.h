#pragma once

#include "capture/capture_collaborators.h"
#include "capture/capture_errors.h"
#include "capture/captured_audio_buffer.h"
#include "capture/default_input_device_monitor.h"
#include "capture/locked_cell.h"
#include "capture/segment_recorder.h"
#include "capture/system_audio_tap_service.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/pipeline_converter.h"

#include <QDateTime>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class AudioHeartbeatStore;

// Records the microphone and other applications' audio continuously into rotating segment files
// with sidecars, stamps heartbeats, and hands every converted buffer on for speech detection
// (audioBufferCaptured). Keeps the microphone alive across failed starts, device changes and
// engine configuration changes. One process-wide instance (shared()); state and operations
// belong to the main thread; waits and deadlines are timed by Clock::shared() through tick().
class AudioCaptureService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString systemAudioErrorMessage READ systemAudioErrorMessage NOTIFY systemAudioErrorMessageChanged)
    Q_PROPERTY(bool isRecoveryRestartInFlight READ isRecoveryRestartInFlight NOTIFY isRecoveryRestartInFlightChanged)
    Q_PROPERTY(bool micRestartTask READ hasMicRestartTask NOTIFY micRestartTaskChanged)
    Q_PROPERTY(QString activeInputDeviceName READ activeInputDeviceName NOTIFY activeInputDeviceNameChanged)
    Q_PROPERTY(bool audioEngine READ hasAudioEngine NOTIFY audioEngineChanged)
    Q_PROPERTY(QString recordingIssue READ recordingIssue NOTIFY recordingIssueChanged)

public:
    // Microphone buffers last as long as 4096 frames at 48 kHz (about 85 ms) at every device rate.
    static constexpr std::uint32_t kTapBufferFrames = 4096;
    static constexpr double kTapBufferReferenceRate = 48000.0;
    static constexpr double kMicStartDeadline = 10.0;
    static constexpr double kFirstRestartDelay = 1.0;
    // After the quick attempts (1, 2, 5 and 15 s apart) a failing microphone is tried again this
    // often, and at once when the default input device comes (back).
    static constexpr double kRestartRetryInterval = 30.0;

    struct Dependencies {
        std::shared_ptr<AudioInputSystem> input;
        SystemAudioTapService* tap = nullptr;
        QString outputDirectory;
        AudioHeartbeatStore* heartbeats = nullptr;
    };

    // Cancels a scheduled wait or restart; main thread only.
    struct CancellationToken {
        bool cancelled = false;
    };

    static AudioCaptureService& shared();

    explicit AudioCaptureService(Dependencies dependencies, QObject* parent = nullptr);
    ~AudioCaptureService() override;

    void setCollaborators(CaptureCollaborators collaborators);

    QCoro::Task<void> startCapture();
    void stopCapture(bool preservingHeardAudio);
    QCoro::Task<void> restartForPipelineRecovery();
    void scheduleMicRestart(const QString& reason);
    void reportMicZeroContent(const QDateTime& now, const std::optional<QDateTime>& lastContent,
                              const std::optional<QDateTime>& lastCallback, const std::optional<QDateTime>& lastWake);
    // Runs the waits and deadlines that are due on Clock::shared() (a timer calls it every 250 ms).
    void tick();

    bool isRecording() const { return isRecording_; }
    // Null when absent.
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    QString systemAudioErrorMessage() const { return systemAudioErrorMessage_.value_or(QString()); }
    std::optional<QString> errorMessageValue() const { return errorMessage_; }
    std::optional<QString> systemAudioErrorMessageValue() const { return systemAudioErrorMessage_; }
    bool isRecoveryRestartInFlight() const { return isRecoveryRestartInFlight_; }
    bool hasMicRestartTask() const { return static_cast<bool>(micRestartTask_); }
    // A restart is under way and waiting for its next attempt (not in the middle of one).
    bool isMicRestartWaiting() const;
    bool hasAudioEngine() const { return static_cast<bool>(audioEngine_); }
    const std::vector<AudioInputDevice>& availableInputDevices() const { return availableInputDevices_; }
    QString activeInputDeviceName() const { return activeInputDeviceName_; }
    // Why capture that should record is recording nothing or saving nothing (no sound server, no
    // input device, segments that cannot be written); null while recording works or is stopped.
    // Cleared by the first buffer written again.
    QString recordingIssue() const { return recordingIssueValue().value_or(QString()); }
    std::optional<QString> recordingIssueValue() const;
    std::uint64_t micStartGeneration() const { return micStartGeneration_; }
    std::uint64_t liveMicGeneration() const { return liveMicGeneration_.get(); }
    std::optional<AudioStreamFormat> micInputFormat() const { return micInputFormat_.get(); }
    const QString& outputDirectory() const { return outputDirectory_; }
    // The segment folder, for readers off the main thread.
    const QString& audioDirectoryForBackground() const { return outputDirectory_; }

    // Closes one source's open segment (and its sidecar).
    void closeMicSegment();
    void closeSystemSegment();
    // Waits until the sidecar of the last segment of each source is on disk (shutdown, tests).
    void waitForSidecars();
    // Logs the recorded microphone format; callable from any thread.
    void logMicFormat(const QString& reason, AudioDeviceId defaultInputID);
    // The name shown for the default input `device` among the known devices.
    void updateActiveInputDeviceName(AudioDeviceId device);
    void handleEngineConfigurationChange();

    // The microphone buffer path, as the engine's tap runs it (also used by the benchmark).
    void handleMicTapBuffer(std::uint64_t generation, PipelineConverter* converter, const float* interleaved,
                            std::uint32_t frames, std::uint64_t hostTime);
    // The system-audio buffer handler given to the tap.
    void handleSystemBuffer(std::span<const float> samples, std::uint64_t hostTime);

signals:
    void isRecordingChanged();
    void errorMessageChanged();
    void systemAudioErrorMessageChanged();
    void isRecoveryRestartInFlightChanged();
    void micRestartTaskChanged();
    void availableInputDevicesChanged();
    void activeInputDeviceNameChanged();
    void audioEngineChanged();
    void recordingIssueChanged();
    // Every converted buffer of either source, on the main thread, one per buffer.
    void audioBufferCaptured(const quorix::CapturedAudioBuffer& buffer);
    // Capture stopped: speech detection should drop its per-source state.
    void speechDetectionResetRequested();

private:
    struct MicStartResult {
        std::shared_ptr<MicrophoneEngine> engine;
        std::optional<MicStartFailure> failure;
    };
    struct MicStartAttempt {
        MicStartAttempt() { promise.start(); }
        std::mutex lock;
        bool resolved = false;
        QPromise<MicStartResult> promise;
        // The first resolution wins; false when the start was already resolved.
        bool resolve(MicStartResult result);
    };
    struct PendingSleep {
        QDateTime due;
        std::shared_ptr<CancellationToken> token;
        std::shared_ptr<QPromise<bool>> promise;
    };
    struct PendingDeadline {
        QDateTime due;
        std::shared_ptr<MicStartAttempt> attempt;
    };

    QCoro::Task<std::optional<MicStartFailure>> startMicCapture(std::shared_ptr<CancellationToken> task = nullptr);
    QCoro::Task<MicStartResult> startMic(std::uint64_t generation);
    void buildAndStartMicEngine(std::uint64_t generation, const std::shared_ptr<MicStartAttempt>& attempt);
    void stopMicEngine();
    QCoro::Task<void> runMicRestart(QString reason, std::shared_ptr<CancellationToken> token);
    QCoro::Task<bool> sleepFor(double seconds, std::shared_ptr<CancellationToken> token);
    void cancelMicRestartTask();
    void resolveSleeps(bool onlyCancelled);

    void convertMicBuffer(PipelineConverter* converter, const float* interleaved, std::uint32_t frames,
                          std::uint64_t hostTime, std::uint64_t generation);
    void writeMicBuffer(std::span<const float> samples, std::uint64_t hostTime, std::uint64_t generation);
    void writeSystemBuffer(std::span<const float> samples, std::uint64_t hostTime, bool hostTimeValid);
    void markSystemWriteFailure();
    void clearSystemWriteFailure();
    void handOff(AudioSource source, std::shared_ptr<const std::vector<float>> samples, std::uint64_t hostTime);
    void onDefaultInputChanged(AudioDeviceId device, bool changed);
    // From any thread: the microphone's issue (absent = none); notifies on the main thread.
    void setMicIssue(std::optional<QString> issue);

    void setRecording(bool value);
    void setErrorMessage(std::optional<QString> value);
    void setSystemAudioErrorMessage(std::optional<QString> value);
    void setRecoveryRestartInFlight(bool value);
    void setAvailableInputDevices(std::vector<AudioInputDevice> devices);

    std::shared_ptr<AudioInputSystem> input_;
    SystemAudioTapService* tap_;
    AudioHeartbeatStore* heartbeats_;
    CaptureCollaborators collaborators_;
    QString outputDirectory_;

    bool isRecording_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> systemAudioErrorMessage_;
    bool isRecoveryRestartInFlight_ = false;
    std::shared_ptr<CancellationToken> micRestartTask_;
    std::uint64_t micStartGeneration_ = 0;
    std::uint64_t captureStopGeneration_ = 0;
    std::uint64_t captureStartToken_ = 0;
    std::vector<AudioInputDevice> availableInputDevices_;
    QString activeInputDeviceName_ = QStringLiteral("System Default");
    std::shared_ptr<MicrophoneEngine> audioEngine_;
    std::unique_ptr<DefaultInputDeviceMonitor> defaultInputMonitor_;

    LockedCell<std::uint64_t> liveMicGeneration_{0};
    LockedCell<std::optional<AudioStreamFormat>> micInputFormat_;
    LockedCell<bool> systemWriteFailureActive_{false};
    LockedCell<std::optional<QString>> micIssue_;
    SegmentRecorder micSegment_;
    SegmentRecorder systemSegment_;

    std::vector<PendingSleep> sleeps_;
    std::vector<PendingDeadline> deadlines_;
    QTimer tickTimer_;
    QThreadPool detachedPool_;
};

// Frames per microphone buffer at `sampleRate` so that it lasts as long as kTapBufferFrames at
// kTapBufferReferenceRate (rounded, at least one).
std::uint32_t micTapBufferFrames(double sampleRate);

// Seconds between two instants, whole and rounded down, 0 when `then` lies after `now`;
// "unknown" when absent.
QString ageText(const QDateTime& now, const std::optional<QDateTime>& then);

}  // namespace quorix
