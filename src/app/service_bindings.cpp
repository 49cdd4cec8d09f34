#include "app/service_bindings.h"

#include "account/auth_service.h"
#include "account/calendar_service.h"
#include "account/onboarding_sources.h"
#include "account/sign_in_view.h"
#include "app/app_delegate.h"
#include "app/app_sleep_wake.h"
#include "app/page_registrations.h"
#include "app/main_window_binding.h"
#include "app/quorix_app.h"
#include "app/transcripts_today.h"
#include "app/service_wiring.h"
#include "app/speaker_confirmation_binding.h"
#include "app/supervision_wiring.h"
#include "capture/audio_capture_service.h"
#include "capture/audio_cleanup_service.h"
#include "capture/serial_queue.h"
#include "capture/system_audio_tap_service.h"
#include "core/pool_task.h"
#include "platform/audio/pulse_input_system.h"
#include "core/app_log.h"
#include "core/clock.h"
#include "integrations/integration_service.h"
#include "intelligence/context_files_service.h"
#include "meetings/meeting_detection_service.h"
#include "model/meeting.h"
#include "speakers/diarization_service.h"
#include "speakers/speaker_attribution_service.h"
#include "speakers/voice_print_renewal.h"
#include "speech/transcription_service.h"
#include "platform/crash/crash_client.h"
#include "recovery/audio_recovery_service.h"
#include "oversight/metrics_service.h"
#include "oversight/pipeline_health_service.h"
#include "oversight/privacy_service.h"
#include "shell/main_app_view.h"
#include "shell/main_window_state.h"
#include "shell/update_manager.h"

#include <QLabel>

#include <qcoro/qcorofuture.h>

#include <chrono>

namespace quorix {

namespace {

// How long the quit waits for each kind of background work before it gives up on it.
constexpr std::chrono::milliseconds kTranscriptionStopBound{10000};
constexpr int kCaptureWorkerStopBoundMs = 5000;
// A locked or hung keyring must not hold the quit for long; a write cut short keeps the pair it
// had (the two items are written one after the other, the access token first).
constexpr int kTokenWriteStopBoundMs = 5000;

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
        state.isPaused = PrivacyService::shared().isPaused();
        // Capture that records nothing or saves nothing needs the user's attention, as does a
        // pipeline that could not heal itself.
        const PipelineHealthService& health = PipelineHealthService::shared();
        if (const auto issue = capture.recordingIssueValue(); issue && state.isRecording) {
            state.needsAttention = true;
            state.attentionReason = issue;
        } else if (health.needsAttention()) {
            state.needsAttention = true;
            state.attentionReason = health.attentionReason();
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
        connect(&PrivacyService::shared(), &PrivacyService::isPausedChanged, this, &StatusSource::changed);
        connect(&PipelineHealthService::shared(), &PipelineHealthService::attentionChanged, this, &StatusSource::changed);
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
        bindMainWindowState(*made);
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
        {QStringLiteral("hasStoredSession"), bool(hasStoredSession)},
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
        {QStringLiteral("stopSpeakerAttribution"), bool(stopSpeakerAttribution)},
        {QStringLiteral("stopTranscription"), bool(stopTranscription)},
        {QStringLiteral("stopMetricsTimer"), bool(stopMetricsTimer)},
        {QStringLiteral("logMetricsSummary"), bool(logMetricsSummary)},
        {QStringLiteral("stopPrivacy"), bool(stopPrivacy)},
        {QStringLiteral("stopPipelineHealth"), bool(stopPipelineHealth)},
        {QStringLiteral("finishTokenWrites"), bool(finishTokenWrites)},
        {QStringLiteral("pauseRecording"), bool(pauseRecording)},
        {QStringLiteral("resumeRecording"), bool(resumeRecording)},
        {QStringLiteral("checkForUpdates"), bool(checkForUpdates)},
        {QStringLiteral("makeMainView"), bool(makeMainView)},
        {QStringLiteral("makeSignInView"), bool(makeSignInView)},
        {QStringLiteral("makeSpeakerConfirmationView"), bool(makeSpeakerConfirmationView)},
    };
    static_assert(sizeof(ServiceBindings) ==
                      sizeof(std::shared_ptr<StatusSource>) + 33 * sizeof(std::function<void()>) + sizeof(QStringList),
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
        // A pause the user chose in an earlier run holds from the first moment: capture waits
        // for the resume instead of recording until the privacy service starts.
        if (PrivacyService::storedManualPause()) {
            qCInfo(AppLog::privacy()) << "Recording is paused by hand; capture starts when it is resumed";
            co_return CaptureStartReport{false, std::nullopt};
        }
        auto starting = capture.startCapture();
        co_await starting;
        co_return CaptureStartReport{capture.isRecording(), capture.errorMessageValue()};
    };
    bindings.refreshCalendar = []() -> QCoro::Task<> {
        CalendarService& calendars = CalendarService::shared();
        calendars.setWakeMonitor(&appSleepWakeMonitor());
        auto refreshing = calendars.refresh();
        co_await refreshing;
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
    // The attribution pass stops before its labelling and the diarizer's threads end soon, so the
    // global thread pool, which the application waits for as it ends, holds no minute-long pass.
    bindings.stopSpeakerAttribution = [] {
        SpeakerAttributionService::shared().shutDown();
        DiarizationService::shared().shutDown();
        VoicePrintRenewal::shared().shutDown();
    };
    bindings.stopTranscription = [] { TranscriptionService::shared().shutDown(kTranscriptionStopBound); };
    bindings.startMetrics = [] { POCMetricsService::shared().start(); };
    bindings.stopMetricsTimer = [] { POCMetricsService::shared().stopTimer(); };
    bindings.logMetricsSummary = [] { POCMetricsService::shared().logSessionSummary(); };
    bindings.startPrivacy = [] { PrivacyService::shared().start(); };
    bindings.stopPrivacy = [] { PrivacyService::shared().stop(); };
    bindings.startPipelineHealth = [] { PipelineHealthService::shared().start(); };
    bindings.stopPipelineHealth = [] { PipelineHealthService::shared().stop(); };
    bindings.pauseRecording = [] { PrivacyService::shared().pause(PrivacyService::PauseReason::manual); };
    bindings.resumeRecording = [] { PrivacyService::shared().resume(PrivacyService::PauseReason::manual); };
    bindings.makeMainView = [] {
        registerPages();
        return new MainAppView(&mainWindowState());
    };
    bindings.checkForUpdates = [] {
        UpdateManager& updates = UpdateManager::shared();
        updates.setBringToFront([] {
            if (AppDelegate* delegate = AppDelegate::current()) delegate->openMainApp();
        });
        updates.checkForUpdates();
    };
    // Without a configured account service (the "SupabaseURL" setting) the launch starts the
    // services as for a restored session, and the sign-in window says why it offers nothing.
    bindings.accountServiceConfigured = [] { return AuthService::shared().isConfigured(); };
    bindings.restoreSession = []() -> QCoro::Task<SessionRestoreOutcome> {
        AuthService& auth = AuthService::shared();
        auth.setWakeMonitor(&appSleepWakeMonitor());
        auto restoring = auth.restoreSession();
        co_await restoring;
        co_return auth.restoreOutcome();
    };
    bindings.hasStoredSession = [] { return AuthService::shared().hasStoredSession(); };
    bindings.startOfflineRecovery = [] { AuthService::shared().startOfflineRecovery(); };
    bindings.finishTokenWrites = [] {
        if (!AuthService::shared().waitForTokenWrites(kTokenWriteStopBoundMs)) {
            qCWarning(AppLog::auth()) << "Quitting with a token write still running in the keyring";
        }
        // A tool's token written or deleted (a Disconnect) just before the quit is carried out.
        if (!IntegrationService::shared().waitForKeyringWrites(kTokenWriteStopBoundMs)) {
            qCWarning(AppLog::integration()) << "Quitting with a tool token write or deletion still running in the keyring";
        }
    };
    bindings.makeSignInView = [](std::function<void()> onComplete) -> QWidget* {
        AuthService& auth = AuthService::shared();
        if (!auth.isConfigured()) {
            return messageView(QStringLiteral("No account service is configured. Quorix records and transcribes "
                                              "without an account; sign-in and calendar features are unavailable."));
        }
        auto* account = new AuthServiceOnboarding(auth);
        auto* calendars = new CalendarServiceOnboarding(CalendarService::shared());
        // Linux asks no record permission: the microphone can be recorded when the sound server
        // has an input device.
        MicrophoneAccess microphone = []() -> QCoro::Task<bool> {
            QFuture<bool> looking = runOnPool([] { return !PulseInputSystem().inputDevices().empty(); });
            const bool found = co_await looking;
            co_return found;
        };
        auto* view = new SignInView(*account, *calendars, std::move(microphone), std::move(onComplete));
        account->setParent(view);
        calendars->setParent(view);
        return view;
    };
    bindings.makeSpeakerConfirmationView = makeSpeakerConfirmationView;
    return bindings;
}

}  // namespace quorix
