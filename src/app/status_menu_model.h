#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace quorix {

// The meeting in progress as the menu-bar item sees it.
struct MenuMeetingInfo {
    QString meetingTypeRaw;
    QString title;
};

// What the menu-bar symbol and the menu are built from, read from the services on the main thread.
struct StatusSnapshot {
    bool hasStartedServices = false;
    bool isPaused = false;                    // privacy: paused by hand or outside work hours
    bool isRecording = false;                 // capture
    bool isInMeeting = false;                 // meeting detection
    std::optional<MenuMeetingInfo> currentMeeting;
    bool isTranscriptionUnavailable = false;  // transcription
    bool needsAttention = false;              // pipeline health
    std::optional<QString> attentionReason;   // pipeline health
    std::optional<QString> modelDownloadError;  // transcription: the model could not be loaded
    qint64 transcriptCount = 0;               // store: statements saved since local midnight
};

enum class StatusSymbol {
    stopCircle,
    pauseCircle,
    waveformBadgeExclamationmark,
    waveformCircle,
    waveformCircleFill,
    recordCircleFill,
    waveform,
    exclamationmarkTriangleFill,
};

// The symbol's name ("stop.circle", "waveform.circle.fill", ...); also the name of its image.
QString symbolName(StatusSymbol symbol);

// Capturing: not paused and capture records.
bool isCapturing(const StatusSnapshot& state);
// A meeting is in progress and it is not a plain conversation: no current meeting counts as real;
// a current meeting of type conversation, adHoc or an unreadable type does not.
bool isInRealMeeting(const StatusSnapshot& state);

// The menu-bar symbol: either a fixed symbol (and the pulse stops) or the pulse between
// "waveform.circle" and "waveform.circle.fill".
struct StatusIconChoice {
    bool pulse = false;
    StatusSymbol symbol = StatusSymbol::stopCircle;  // when not pulsing
    bool operator==(const StatusIconChoice&) const = default;
};
StatusIconChoice chooseStatusIcon(const StatusSnapshot& state);

enum class MenuAction { none, openMainApp, toggleRecording, checkForUpdates, quit };

struct MenuRow {
    bool isSeparator = false;
    QString title;
    std::optional<StatusSymbol> symbol;
    MenuAction action = MenuAction::none;
    bool enabled = true;
    QString keyEquivalent;  // "o", "q" or empty

    bool operator==(const MenuRow&) const = default;
};

// "1 transcript today", "12 transcripts today".
QString transcriptsTodayTitle(qint64 count);

// The rows of the menu for the given state, top to bottom.
std::vector<MenuRow> buildMenuRows(const StatusSnapshot& state);

}  // namespace quorix
