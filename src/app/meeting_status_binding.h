#pragma once

namespace quorix {

class MainWindowState;
class MeetingDetectionService;

// Shows meeting detection's meeting in the main window's status line: whether a meeting is in
// progress and its title and type. The title is read again after every save of the store, so a
// meeting renamed while it runs shows its new title.
void bindMeetingStatus(MeetingDetectionService& meetings, MainWindowState& state);

}  // namespace quorix
