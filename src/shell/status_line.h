#pragma once

#include "shell/qx_theme.h"

#include <QString>

#include <optional>

namespace quorix {

// The meeting that meeting detection has open, as far as the status line needs it.
struct CurrentMeetingInfo {
    QString title;
    QString meetingTypeRaw;

    bool operator==(const CurrentMeetingInfo&) const = default;
};

// What the sidebar's one-line recording status is worked out from.
struct StatusInputs {
    bool isPaused = false;
    bool isInMeeting = false;
    std::optional<CurrentMeetingInfo> currentMeeting;
    bool isRecording = false;
    // Why recording is on but nothing is recorded or saved; absent while it works.
    std::optional<QString> recordingIssue;
};

struct StatusLine {
    QString text;
    QxColor color;

    bool operator==(const StatusLine&) const = default;
};

// True while meeting detection is in a meeting that is more than a plain conversation: no
// current meeting yet, or one whose type is a known type other than "conversation" and "adHoc".
// A type text that names no known type does not count.
bool isInActiveMeeting(const StatusInputs& inputs);

// The first that holds: paused, in a meeting, recording with an issue ("Not Recording"),
// recording, stopped.
StatusLine statusLineFor(const StatusInputs& inputs);

}  // namespace quorix
