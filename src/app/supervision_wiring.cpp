/*
 * Joins services that don't call each other directly. Each bind function fills a struct of
 * callbacks and hands it to one service, which then asks or commands the others through it.
 * Pipeline health also gets news pushed to it: capture calls its collaborators, while
 * transcription and voice detection emit Qt signals. The dashboard sources are separate: they are
 * built on first use and refreshed from the services' change signals. Most callbacks read the
 * current state when they are called, so no copies have to be kept in step here.
 */
#include "app/supervision_wiring.h"

#include "app/app_sleep_wake.h"
#include "app/quorix_app.h"
#include "capture/audio_capture_service.h"
#include "capture/audio_cleanup_service.h"
#include "capture/system_audio_tap_service.h"
#include "meetings/meeting_detection_service.h"
#include "meetings/voice_snippet_files.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "speakers/diarization_service.h"
#include "recovery/audio_recovery_service.h"
#include "speech/transcription_service.h"
#include "speech/vad_service.h"
#include "oversight/metrics_service.h"
#include "oversight/pipeline_health_service.h"
#include "oversight/privacy_dashboard_view.h"
#include "oversight/privacy_service.h"

#include <QFile>

namespace quorix {

namespace {

// Runs a capture or transcription step and calls `done` when it has finished.
QCoro::Task<> restartCapture(std::function<void()> done) {
    // `done` is a by-value parameter, so it is kept in the coroutine's frame and is still there
    // after the wait. A reference could dangle by then.
    auto restarting = AudioCaptureService::shared().restartForPipelineRecovery();
    co_await restarting;
    done();
}

void bindCapture() {
    PipelineHealthService& health = PipelineHealthService::shared();
    CaptureCollaborators collaborators;
    // The capture binds to the service object behind the reference, not to the local name, so the
    // stored callbacks stay usable after this function returns, as long as the service exists.
    collaborators.setCaptureStartedAt = [&health](const QDateTime& at) { health.setCaptureStartedAt(at); };
    collaborators.raiseAttention = [&health](const QString& text, bool report) { health.raiseAttention(text, report); };
    collaborators.setSystemAudioWriteFailureActive = [&health](bool active) {
        health.setSystemAudioWriteFailureActive(active);
    };
    collaborators.systemAudioWriteSucceeded = [&health] { health.systemAudioWriteSucceeded(); };
    // Pausing is asked of PrivacyService at each call, so capture sees a change at its next
    // question without being told.
    collaborators.isPaused = [] { return PrivacyService::shared().isPaused(); };
    AudioCaptureService::shared().setCollaborators(std::move(collaborators));
}

void bindPipelineHealth() {
    PipelineHealthService& health = PipelineHealthService::shared();
    TranscriptionService& transcription = TranscriptionService::shared();
    VADService& voice = VADService::shared();
    AudioCaptureService& capture = AudioCaptureService::shared();
    PipelineHealthProbes probes;
    probes.isPaused = [] { return PrivacyService::shared().isPaused(); };
    probes.isRecording = [&capture] { return capture.isRecording(); };
    probes.isTranscriptionUnavailable = [&transcription] { return transcription.isTranscriptionUnavailable(); };
    // Health learns only whether there is an error message, not what it says.
    probes.hasSystemAudioError = [&capture] { return capture.systemAudioErrorMessageValue().has_value(); };
    probes.isVoiceDetectionReady = [&voice] { return voice.isReady(); };
    probes.lastOtherOutputSeenAt = [] { return SystemAudioTapService::shared().lastOtherOutputSeenAt(); };
    probes.ensureVoiceDetectionReady = [&voice](const QDateTime& now) { voice.ensureReady(now); };
    probes.retryDiarizationInit = [](const QDateTime& now) { DiarizationService::shared().retryInitIfNeeded(now); };
    // The compute mode is switched before initialize() starts, and `done` is handed on to it.
    // Nothing in this callback switches the mode back afterwards.
    probes.reloadModel = [&transcription](std::function<void()> done) {
        transcription.setComputeMode(WhisperComputeMode::gpuFallback);
        transcription.initialize(std::move(done));
    };
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The caller learns of the end through `done` alone.
    probes.restartCapture = [](std::function<void()> done) { restartCapture(std::move(done)); };
    probes.scheduleMicRestart = [&capture](const QString& reason) { capture.scheduleMicRestart(reason); };
    // The three optional times are passed on as they are, so one that is absent reaches capture as
    // absent.
    probes.reportMicZeroContent = [&capture](const QDateTime& now, const std::optional<QDateTime>& content,
                                             const std::optional<QDateTime>& callback,
                                             const std::optional<QDateTime>& wake) {
        capture.reportMicZeroContent(now, content, callback, wake);
    };
    probes.sleepWake = &appSleepWakeMonitor();
    // The probes are in place before the signals below are connected, so none of these handlers
    // can run while health still lacks them.
    health.setProbes(std::move(probes));

    // `health` is the context object: Qt drops the connection when it is destroyed and, if it
    // lives in another thread, queues the call there. Lambdas can't be connected uniquely, so
    // binding twice would handle each signal twice.
    QObject::connect(&transcription, &TranscriptionService::inferenceSucceeded, &health,
                     [&health] { health.recordInferenceSuccess(); });
    QObject::connect(&transcription, &TranscriptionService::transcriptPersisted, &health,
                     [&health] { health.recordTranscriptPersisted(); });
    QObject::connect(&transcription, &TranscriptionService::transcriptPersistFailed, &health,
                     [&health] { health.recordTranscriptPersistFailure(); });
    // Unlike the three signals above, this one carries an amount, which is added and not just
    // noted.
    QObject::connect(&voice, &VADService::speechSecondsDetected, &health,
                     [&health](double seconds) { health.addSpeechSeconds(seconds); });
}

void bindPrivacy() {
    PrivacyCollaborators collaborators;
    collaborators.stopCapture = [](bool preserving) { AudioCaptureService::shared().stopCapture(preserving); };
    collaborators.startCapture = [] { AudioCaptureService::shared().startCapture(); };
    collaborators.modelContext = [] { return QuorixApp::sharedModelContext(); };
    collaborators.audioDirectory = [] { return AudioCaptureService::shared().outputDirectory(); };
    // Returns nothing on success and the reason as text on failure. A file that is already gone
    // counts as success, so deleting the same snippet twice gives no error the second time.
    collaborators.deleteSnippet = [](const QString& relativePath) -> std::optional<QString> {
        // The path is resolved against the snippets folder first, and without a result nothing is
        // deleted.
        const auto file = VoiceSnippetFiles::resolve(relativePath, AppPaths::voiceSnippetsDirectory());
        if (!file) return QStringLiteral("The snippet path is not inside the voice snippets folder.");
        QFile snippet(*file);
        if (snippet.exists() && !snippet.remove()) return snippet.errorString();
        return std::nullopt;
    };
    // Transcription needs an end as well as a start, so the clock is read at the call. With a
    // cutoff of 14:00 and a call at 14:05 it is told 14:00 to 14:05, while recovery gets only the
    // 14:00.
    collaborators.discardSpeechAfter = [](const QDateTime& cutoff) {
        TranscriptionService::shared().discardSpeechBetween(cutoff, Clock::shared()->now());
        AudioRecoveryService::shared().discardSpeechAfter(cutoff);
    };
    collaborators.sleepWake = &appSleepWakeMonitor();
    PrivacyService::shared().setCollaborators(std::move(collaborators));
}

void bindMetrics() {
    MetricsSources sources;
    // The count is converted to qint64 here, while the size is passed on as the cleanup service
    // gives it.
    sources.audioFileCount = [] { return static_cast<qint64>(AudioCleanupService::shared().audioFileCount()); };
    sources.totalAudioSize = [] { return AudioCleanupService::shared().totalAudioSize(); };
    sources.isRecording = [] { return AudioCaptureService::shared().isRecording(); };
    sources.isInMeeting = [] { return MeetingDetectionService::shared()->isInMeeting(); };
    POCMetricsService::shared().setSources(std::move(sources));
}

}  // namespace

PrivacyDashboardSources& privacyDashboardSources() {
    // The static local is set up once, even when threads race for the first call. The object is
    // not deleted here, so the returned reference stays valid and no destructor runs for it at
    // exit.
    static PrivacyDashboardSources* sources = [] {
        auto* made = new PrivacyDashboardSources(&PrivacyService::shared(), &PipelineHealthService::shared(),
                                                 [] { return QuorixApp::sharedModelContext(); });
        AudioCaptureService* capture = &AudioCaptureService::shared();
        TranscriptionService* transcription = &TranscriptionService::shared();
        AudioCleanupService* cleanup = &AudioCleanupService::shared();
        // One refresh serves all five signals and reads every value again, so it doesn't matter
        // which signal came. It captures pointers by value, since each connection keeps its own
        // copy after the initializer has returned.
        const auto show = [made, capture, transcription, cleanup] {
            made->setRecording(capture->isRecording());
            made->setSystemAudioError(capture->systemAudioErrorMessageValue().has_value());
            made->setTranscriptionUnavailable(transcription->isTranscriptionUnavailable());
            made->setAudioStorage(cleanup->audioFileCount(), cleanup->totalAudioSize());
        };
        // The signals tell only of changes, so the first values have to be read here; otherwise
        // the dashboard would lack them until something changed.
        show();
        QObject::connect(capture, &AudioCaptureService::isRecordingChanged, made, show);
        QObject::connect(capture, &AudioCaptureService::systemAudioErrorMessageChanged, made, show);
        QObject::connect(transcription, &TranscriptionService::isTranscriptionUnavailableChanged, made, show);
        QObject::connect(cleanup, &AudioCleanupService::audioFileCountChanged, made, show);
        QObject::connect(cleanup, &AudioCleanupService::totalAudioSizeChanged, made, show);
        return made;
    }();
    return *sources;
}

// The bindings don't depend on each other's order, but a second call would double the signal
// connections of bindPipelineHealth().
void connectSupervision() {
    bindCapture();
    bindPipelineHealth();
    bindPrivacy();
    bindMetrics();
}

}  // namespace quorix
