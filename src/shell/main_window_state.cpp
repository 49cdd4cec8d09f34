/*
 * Holds the values the main window shows and tells listeners when one of them changes. Every
 * setter goes through assign() and signals only if it reports a change, so services may repeat a
 * value freely. The value is stored before the signal goes out, and a slot that reads the object
 * back sees the new one.
 */
#include "shell/main_window_state.h"

namespace quorix {
namespace {

// Stores `value` into `field` and reports whether it changed.
template <typename T>
bool assign(T& field, const T& value) {
    // An absent text and a present but empty one are different values here, so going from one to
    // the other signals, although the text properties read empty for both.
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

}  // namespace

MainWindowState::MainWindowState(QObject* parent) : QObject(parent) {}

void MainWindowState::setPaused(bool paused) {
    if (assign(status_.isPaused, paused)) {
        emit statusChanged();
    }
}

void MainWindowState::setInMeeting(bool inMeeting) {
    if (assign(status_.isInMeeting, inMeeting)) {
        emit statusChanged();
    }
}

// Shares statusChanged with the other setters that write status_, and each change signals by
// itself. After setInMeeting(true) listeners hear of a meeting before its title has been set here.
void MainWindowState::setCurrentMeeting(const std::optional<CurrentMeetingInfo>& meeting) {
    if (assign(status_.currentMeeting, meeting)) {
        emit statusChanged();
    }
}

void MainWindowState::setRecording(bool recording) {
    if (assign(status_.isRecording, recording)) {
        emit statusChanged();
    }
}

void MainWindowState::setRecordingIssue(const std::optional<QString>& issue) {
    if (assign(status_.recordingIssue, issue)) {
        emit statusChanged();
    }
}

void MainWindowState::setSystemAudioErrorMessage(const std::optional<QString>& message) {
    if (assign(systemAudioError_, message)) {
        emit systemAudioErrorMessageChanged();
    }
}

void MainWindowState::setModelDownloadError(const std::optional<QString>& message) {
    if (assign(modelDownloadError_, message)) {
        emit modelStateChanged();
    }
}

// Shares modelStateChanged with the download error, so one slot can refresh both the banner's
// message and its busy look.
void MainWindowState::setModelLoading(bool loading) {
    if (assign(modelLoading_, loading)) {
        emit modelStateChanged();
    }
}

void MainWindowState::setOfflineAuthPending(bool pending) {
    if (assign(offlineAuthPending_, pending)) {
        emit offlineAuthPendingChanged();
    }
}

void MainWindowState::setMicSpeechDetected(bool detected) {
    if (assign(micSpeech_, detected)) {
        emit speechChanged();
    }
}

void MainWindowState::setSystemSpeechDetected(bool detected) {
    if (assign(systemSpeech_, detected)) {
        emit speechChanged();
    }
}

void MainWindowState::setLocked(bool locked) {
    if (assign(locked_, locked)) {
        emit lockedChanged();
    }
}

}  // namespace quorix
