/*
 * Connects the main window's state to the shared services that supply it. Each binding first
 * copies the current value, then copies again on each change signal, because the signals alone
 * would leave the window at its defaults until something changed. Data flows from service to
 * window in the bindings written out here; meeting, model download and offline sign-in have
 * binders of their own. Call it once per state, since a second call would double every connection.
 */
#include "app/main_window_binding.h"

#include "account/auth_service.h"
#include "app/meeting_status_binding.h"
#include "app/model_download_binding.h"
#include "app/offline_auth_binding.h"
#include "capture/audio_capture_service.h"
#include "meetings/meeting_detection_service.h"
#include "oversight/privacy_service.h"
#include "platform/keychain/keychain_helper.h"
#include "shell/app_lock_service.h"
#include "shell/main_window_state.h"
#include "speech/transcription_service.h"
#include "speech/vad_service.h"

namespace quorix {

void bindMainWindowState(MainWindowState& state) {
    MainWindowState* window = &state;
    // Hands over a function, not a value: the keyring is read when the state calls it, not during
    // binding.
    window->setKeychainReader([](const QString& account) { return KeychainHelper::read(account); });
    bindMeetingStatus(*MeetingDetectionService::shared(), *window);
    AudioCaptureService* capture = &AudioCaptureService::shared();
    // One function serves three signals and re-reads all three values, so the window gets a
    // matching set whichever signal came.
    const auto showCapture = [window, capture] {
        window->setRecording(capture->isRecording());
        window->setRecordingIssue(capture->recordingIssueValue());
        window->setSystemAudioErrorMessage(capture->systemAudioErrorMessageValue());
    };
    showCapture();
    // Passing window as the context object drops the connection when the window state is destroyed
    // and runs the function in that object's thread.
    QObject::connect(capture, &AudioCaptureService::isRecordingChanged, window, showCapture);
    QObject::connect(capture, &AudioCaptureService::systemAudioErrorMessageChanged, window, showCapture);
    QObject::connect(capture, &AudioCaptureService::recordingIssueChanged, window, showCapture);
    bindModelDownload(TranscriptionService::shared(), *window);
    VADService* speech = &VADService::shared();
    // Microphone and system speech are refreshed together, whichever of them changed.
    const auto showSpeech = [window, speech] {
        window->setMicSpeechDetected(speech->micSpeechDetected());
        window->setSystemSpeechDetected(speech->systemSpeechDetected());
    };
    showSpeech();
    QObject::connect(speech, &VADService::micSpeechDetectedChanged, window, showSpeech);
    QObject::connect(speech, &VADService::systemSpeechDetectedChanged, window, showSpeech);
    PrivacyService* privacy = &PrivacyService::shared();
    window->setPaused(privacy->isPaused());
    // The signal's own arguments are not used; the service is asked again, so the window gets its
    // present value.
    QObject::connect(privacy, &PrivacyService::isPausedChanged, window, [window, privacy] { window->setPaused(privacy->isPaused()); });
    AppLockService* lock = &AppLockService::shared();
    // Applied during binding, so an application that is already locked is shown as locked from the
    // start.
    window->setLocked(lock->isLocked());
    QObject::connect(lock, &AppLockService::isLockedChanged, window, [window, lock] { window->setLocked(lock->isLocked()); });
    bindOfflineAuth(AuthService::shared(), *window);
}

}  // namespace quorix
