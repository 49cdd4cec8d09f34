#include "app/service_bindings.h"

#include "app/model_download_binding.h"
#include "app/quorix_app.h"
#include "app/transcripts_today.h"
#include "app/service_wiring.h"
#include "capture/audio_capture_service.h"
#include "capture/audio_cleanup_service.h"
#include "capture/serial_queue.h"
#include "capture/system_audio_tap_service.h"
#include "core/clock.h"
#include "intelligence/context_files_service.h"
#include "meetings/meeting_detection_service.h"
#include "model/meeting.h"
#include "speech/transcription_service.h"
#include "speech/vad_service.h"
#include "platform/crash/crash_client.h"
#include "recovery/audio_recovery_service.h"
#include "platform/keychain/keychain_helper.h"
#include "shell/main_app_view.h"
#include "shell/main_window_state.h"

#include <QLabel>

#include <chrono>

namespace quorix {

namespace {

// How long the quit waits for each kind of background work before it gives up on it.
constexpr std::chrono::milliseconds kTranscriptionStopBound{10000};
constexpr int kCaptureWorkerStopBoundMs = 5000;

// The state of the services this build contains; what a missing service would tell reads as
// its resting value (not paused, not recording, no meeting, nothing to attend to).
// The services are created by the first read (when the services start), not before.
class LiveStatusSource final : public StatusSource {
public:
    StatusSnapshot read() const override {
        const_cast<LiveStatusSource*>(this)->observeOnce();
        StatusSnapshot state;
        const AudioCaptureService& capture = AudioCaptureService::shared();
        state.isRecording = capture.isRecording();
        // Capture that records nothing or saves nothing needs the user's attention.
        if (const auto issue = capture.recordingIssueValue(); issue && state.isRecording) {
            state.needsAttention = true;
            state.attentionReason = issue;
        }
        const MeetingDetectionService* meetings = MeetingDetectionService::shared();
        state.isInMeeting = meetings->isInMeeting();
        if (const auto meeting = meetings->currentMeeting()) {
            state.currentMeeting = MenuMeetingInfo{meeting->meetingTypeRaw(), meeting->title()};
        }
        const TranscriptionService& transcription = TranscriptionService::shared();
        state.isTranscriptionUnavailable = transcription.isTranscriptionUnavailable();
        state.modelDownloadError = transcription.modelDownloadError();
        if (const auto context = QuorixApp::sharedModelContext()) {
            state.transcriptCount = countTranscriptsToday(*context, Clock::shared()->now()).value_or(0);
        }
        return state;
    }

private:
    void observeOnce() {
        if (observing_) {
            return;
        }
        observing_ = true;
        connect(&AudioCaptureService::shared(), &AudioCaptureService::isRecordingChanged, this, &StatusSource::changed);
        connect(&AudioCaptureService::shared(), &AudioCaptureService::recordingIssueChanged, this, &StatusSource::changed);
        MeetingDetectionService* meetings = MeetingDetectionService::shared();
        connect(meetings, &MeetingDetectionService::isInMeetingChanged, this, &StatusSource::changed);
        connect(meetings, &MeetingDetectionService::currentMeetingChanged, this, &StatusSource::changed);
        connect(&TranscriptionService::shared(), &TranscriptionService::isTranscriptionUnavailableChanged, this,
                &StatusSource::changed);
        connect(&TranscriptionService::shared(), &TranscriptionService::modelDownloadErrorChanged, this,
                &StatusSource::changed);
    }

    bool observing_ = false;
};

QWidget* messageView(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(24);
    return label;
}

// What the main window shows of the services, for the life of the process.
MainWindowState& mainWindowState() {
    static MainWindowState* state = [] {
        auto* made = new MainWindowState();
        made->setKeychainReader([](const QString& account) { return KeychainHelper::read(account); });
        MeetingDetectionService* meetings = MeetingDetectionService::shared();
        const auto showMeeting = [made, meetings] {
            made->setInMeeting(meetings->isInMeeting());
            const auto meeting = meetings->currentMeeting();
            made->setCurrentMeeting(meeting ? std::optional<CurrentMeetingInfo>(
                                                  CurrentMeetingInfo{meeting->title(), meeting->meetingTypeRaw()})
                                            : std::nullopt);
        };
        showMeeting();
        QObject::connect(meetings, &MeetingDetectionService::isInMeetingChanged, made, showMeeting);
        QObject::connect(meetings, &MeetingDetectionService::currentMeetingChanged, made, showMeeting);
        AudioCaptureService* capture = &AudioCaptureService::shared();
        const auto showCapture = [made, capture] {
            made->setRecording(capture->isRecording());
            made->setRecordingIssue(capture->recordingIssueValue());
            made->setSystemAudioErrorMessage(capture->systemAudioErrorMessageValue());
        };
        showCapture();
        QObject::connect(capture, &AudioCaptureService::isRecordingChanged, made, showCapture);
        QObject::connect(capture, &AudioCaptureService::systemAudioErrorMessageChanged, made, showCapture);
        bindModelDownload(TranscriptionService::shared(), *made);
        QObject::connect(capture, &AudioCaptureService::recordingIssueChanged, made, showCapture);
        VADService* speech = &VADService::shared();
        const auto showSpeech = [made, speech] {
            made->setMicSpeechDetected(speech->micSpeechDetected());
            made->setSystemSpeechDetected(speech->systemSpeechDetected());
        };
        showSpeech();
        QObject::connect(speech, &VADService::micSpeechDetectedChanged, made, showSpeech);
        QObject::connect(speech, &VADService::systemSpeechDetectedChanged, made, showSpeech);
        return made;
    }();
    return *state;
}

}  // namespace

std::vector<ServiceBindings::Step> ServiceBindings::steps() const {
    // A member added to ServiceBindings must be added here too, or the size check below fails.
    const std::vector<Step> all = {
        {QStringLiteral("connectServices"), bool(connectServices)},
        {QStringLiteral("destroyOrphanAggregates"), bool(destroyOrphanAggregates)},
        {QStringLiteral("installContextFiles"), bool(installContextFiles)},
        {QStringLiteral("accountServiceConfigured"), bool(accountServiceConfigured)},
        {QStringLiteral("restoreSession"), bool(restoreSession)},
        {QStringLiteral("startOfflineRecovery"), bool(startOfflineRecovery)},
        {QStringLiteral("requestMicrophonePermission"), bool(requestMicrophonePermission)},
        {QStringLiteral("startCapture"), bool(startCapture)},
        {QStringLiteral("refreshCalendar"), bool(refreshCalendar)},
        {QStringLiteral("closeOrphanedMeetings"), bool(closeOrphanedMeetings)},
        {QStringLiteral("scheduleMeetingDetection"), bool(scheduleMeetingDetection)},
        {QStringLiteral("protectUntranscribedSegments"), bool(protectUntranscribedSegments)},
        {QStringLiteral("startAudioCleanup"), bool(startAudioCleanup)},
        {QStringLiteral("startMetrics"), bool(startMetrics)},
        {QStringLiteral("startPrivacy"), bool(startPrivacy)},
        {QStringLiteral("startPipelineHealth"), bool(startPipelineHealth)},
        {QStringLiteral("startRecoveryPassIfIdle"), bool(startRecoveryPassIfIdle)},
        {QStringLiteral("stopHangWatchdog"), bool(stopHangWatchdog)},
        {QStringLiteral("stopCapture"), bool(stopCapture)},
        {QStringLiteral("stopTranscription"), bool(stopTranscription)},
        {QStringLiteral("stopMetricsTimer"), bool(stopMetricsTimer)},
        {QStringLiteral("logMetricsSummary"), bool(logMetricsSummary)},
        {QStringLiteral("stopPrivacy"), bool(stopPrivacy)},
        {QStringLiteral("stopPipelineHealth"), bool(stopPipelineHealth)},
        {QStringLiteral("pauseRecording"), bool(pauseRecording)},
        {QStringLiteral("resumeRecording"), bool(resumeRecording)},
        {QStringLiteral("checkForUpdates"), bool(checkForUpdates)},
        {QStringLiteral("makeMainView"), bool(makeMainView)},
        {QStringLiteral("makeSignInView"), bool(makeSignInView)},
        {QStringLiteral("makeSpeakerConfirmationView"), bool(makeSpeakerConfirmationView)},
    };
    static_assert(sizeof(ServiceBindings) ==
                      sizeof(std::shared_ptr<StatusSource>) + 30 * sizeof(std::function<void()>) + sizeof(QStringList),
                  "ServiceBindings changed: list every member in steps()");
    return all;
}

ServiceBindings liveServiceBindings() {
    ServiceBindings bindings;
    bindings.status = std::make_shared<LiveStatusSource>();
    bindings.connectServices = connectServices;
    bindings.destroyOrphanAggregates = [] { SystemAudioTapService::shared().removeLeftOverSinks(); };
    bindings.installContextFiles = [] { ContextFilesService::shared(); };
    // Linux asks no per-application record permission. A sound server or microphone that is not
    // there yet is capture's to wait for: it starts recording when they appear.
    bindings.requestMicrophonePermission = []() -> QCoro::Task<bool> { co_return true; };
    bindings.startCapture = []() -> QCoro::Task<CaptureStartReport> {
        AudioCaptureService& capture = AudioCaptureService::shared();
        auto starting = capture.startCapture();
        co_await starting;
        co_return CaptureStartReport{capture.isRecording(), capture.errorMessageValue()};
    };
    bindings.closeOrphanedMeetings = [] { MeetingDetectionService::shared()->closeOrphanedMeetings(); };
    bindings.scheduleMeetingDetection = [] { MeetingDetectionService::shared()->startDetection(); };
    bindings.protectUntranscribedSegments = [] { return AudioRecoveryService::shared().protectUntranscribedSegments(); };
    bindings.startAudioCleanup = [] { AudioCleanupService::shared().start(); };
    bindings.startRecoveryPassIfIdle = [] { AudioRecoveryService::shared().startPassIfIdle(); };
    bindings.stopHangWatchdog = [] { CrashClient::shared().stopHangWatchdog(); };
    bindings.stopCapture = [] {
        // The process ends right after the quit: the last segments' sidecars must be written and
        // the system-audio sink unloaded before this returns, and no capture thread may run on
        // while the process tears down.
        AudioCaptureService& capture = AudioCaptureService::shared();
        capture.stopCapture(false);
        capture.waitForSidecars();
        SystemAudioTapService::shared().waitUntilIdle();
        SystemAudioTapService::shared().shutDown();
        SerialQueue::waitForWorkerThreads(kCaptureWorkerStopBoundMs);
    };
    bindings.stopTranscription = [] { TranscriptionService::shared().shutDown(kTranscriptionStopBound); };
    bindings.makeMainView = [] { return new MainAppView(&mainWindowState()); };
    // No account service is configured in this build: the launch starts the services as for a
    // restored session, and the sign-in window says why it offers nothing.
    bindings.accountServiceConfigured = [] { return false; };
    bindings.makeSignInView = [](std::function<void()>) {
        return messageView(QStringLiteral("No account service is configured. Quorix records and transcribes "
                                          "without an account; sign-in and calendar features are unavailable."));
    };
    bindings.notBuiltYet = {
        QStringLiteral("restoreSession"),          QStringLiteral("startOfflineRecovery"),  // account
        QStringLiteral("refreshCalendar"),                                                   // calendar
        QStringLiteral("startMetrics"),            QStringLiteral("stopMetricsTimer"),
        QStringLiteral("logMetricsSummary"),                                                 // metrics
        QStringLiteral("startPrivacy"),            QStringLiteral("stopPrivacy"),
        QStringLiteral("pauseRecording"),          QStringLiteral("resumeRecording"),       // privacy
        QStringLiteral("startPipelineHealth"),     QStringLiteral("stopPipelineHealth"),    // pipeline health
        QStringLiteral("checkForUpdates"),                                                   // software updates
        QStringLiteral("makeSpeakerConfirmationView"),                                       // people
    };
    return bindings;
}

}  // namespace quorix
