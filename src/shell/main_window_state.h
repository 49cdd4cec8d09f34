#pragma once

#include "shell/llm_key_check.h"
#include "shell/status_line.h"

#include <QObject>
#include <QString>

#include <optional>

namespace quorix {

// Everything the main window shows of the services around it, in one observable object. The
// application binds it to the real services (capture, meeting detection, transcription, privacy,
// sign-in, voice activity, app lock, keyring); tests drive it directly. Setters notify only on a real change.
// Every state a service feeds is a property (a text that may be absent reads empty), so the
// application's binding test can find each one; isModelLoading is the window's own request.
class MainWindowState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPaused READ isPaused WRITE setPaused NOTIFY statusChanged)
    Q_PROPERTY(bool isInMeeting READ isInMeeting WRITE setInMeeting NOTIFY statusChanged)
    Q_PROPERTY(QString currentMeetingTitle READ currentMeetingTitle NOTIFY statusChanged)
    Q_PROPERTY(bool isRecording READ isRecording WRITE setRecording NOTIFY statusChanged)
    Q_PROPERTY(QString recordingIssue READ recordingIssueText NOTIFY statusChanged)
    Q_PROPERTY(QString systemAudioErrorMessage READ systemAudioErrorMessageText NOTIFY systemAudioErrorMessageChanged)
    Q_PROPERTY(QString modelDownloadError READ modelDownloadErrorText NOTIFY modelStateChanged)
    Q_PROPERTY(bool isOfflineAuthPending READ isOfflineAuthPending WRITE setOfflineAuthPending NOTIFY
                   offlineAuthPendingChanged)
    Q_PROPERTY(bool micSpeechDetected READ micSpeechDetected WRITE setMicSpeechDetected NOTIFY speechChanged)
    Q_PROPERTY(bool systemSpeechDetected READ systemSpeechDetected WRITE setSystemSpeechDetected NOTIFY
                   speechChanged)
    Q_PROPERTY(bool isLocked READ isLocked WRITE setLocked NOTIFY lockedChanged)
public:
    explicit MainWindowState(QObject* parent = nullptr);

    // Privacy: recording paused by hand or outside work hours.
    bool isPaused() const { return status_.isPaused; }
    void setPaused(bool paused);
    // Meeting detection: a meeting is in progress, and the one it has open.
    bool isInMeeting() const { return status_.isInMeeting; }
    void setInMeeting(bool inMeeting);
    const std::optional<CurrentMeetingInfo>& currentMeeting() const { return status_.currentMeeting; }
    void setCurrentMeeting(const std::optional<CurrentMeetingInfo>& meeting);
    QString currentMeetingTitle() const { return status_.currentMeeting ? status_.currentMeeting->title : QString(); }
    // Capture: audio is being recorded.
    bool isRecording() const { return status_.isRecording; }
    void setRecording(bool recording);
    // Capture: why nothing is recorded or saved although recording is on; absent while it works.
    const std::optional<QString>& recordingIssue() const { return status_.recordingIssue; }
    void setRecordingIssue(const std::optional<QString>& issue);
    QString recordingIssueText() const { return status_.recordingIssue.value_or(QString()); }
    const StatusInputs& statusInputs() const { return status_; }

    // Capture: why the other applications' audio is not being recorded, or nothing while it is.
    const std::optional<QString>& systemAudioErrorMessage() const { return systemAudioError_; }
    void setSystemAudioErrorMessage(const std::optional<QString>& message);
    QString systemAudioErrorMessageText() const { return systemAudioError_.value_or(QString()); }

    // Transcription: why no transcripts are being made (the model could not be downloaded or
    // loaded, or it failed repeatedly), or nothing while transcription works; and whether a load
    // asked for from the window is running.
    const std::optional<QString>& modelDownloadError() const { return modelDownloadError_; }
    void setModelDownloadError(const std::optional<QString>& message);
    QString modelDownloadErrorText() const { return modelDownloadError_.value_or(QString()); }
    bool isModelLoading() const { return modelLoading_; }
    void setModelLoading(bool loading);

    // Sign-in: stored tokens but no reachable backend yet.
    bool isOfflineAuthPending() const { return offlineAuthPending_; }
    void setOfflineAuthPending(bool pending);

    // Voice activity on the microphone and on the other applications' audio.
    bool micSpeechDetected() const { return micSpeech_; }
    void setMicSpeechDetected(bool detected);
    bool systemSpeechDetected() const { return systemSpeech_; }
    void setSystemSpeechDetected(bool detected);
    bool isSpeaking() const { return micSpeech_ || systemSpeech_; }

    // App lock: the lock is engaged (the window hides behind the lock screen only while the
    // app-lock setting is on as well).
    bool isLocked() const { return locked_; }
    void setLocked(bool locked);

    // How the window reads the keychain for its key check (called off the main thread). Without a
    // reader every look-up counts as missing and the key banner appears.
    const KeychainReader& keychainReader() const { return keychainReader_; }
    void setKeychainReader(KeychainReader reader) { keychainReader_ = std::move(reader); }

signals:
    void statusChanged();
    void systemAudioErrorMessageChanged();
    void offlineAuthPendingChanged();
    void modelStateChanged();
    void speechChanged();
    void lockedChanged();

    // The user pressed "Try Again" on the transcription banner: load the model again.
    void modelRetryRequested();

private:
    StatusInputs status_;
    std::optional<QString> systemAudioError_;
    std::optional<QString> modelDownloadError_;
    bool modelLoading_ = false;
    bool offlineAuthPending_ = false;
    bool micSpeech_ = false;
    bool systemSpeech_ = false;
    bool locked_ = false;
    KeychainReader keychainReader_;
};

}  // namespace quorix
