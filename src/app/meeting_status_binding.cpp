/*
 * Mirrors the detected meeting into the window state, once at binding and again on each signal.
 * The meeting service must outlive the state, because the save connection still calls it through a
 * plain pointer.
 */
#include "app/meeting_status_binding.h"

#include "meetings/meeting_detection_service.h"
#include "model/meeting.h"
#include "model/store_notifications.h"
#include "shell/main_window_state.h"

namespace quorix {

void bindMeetingStatus(MeetingDetectionService& meetings, MainWindowState& state) {
    const auto show = [&state, service = &meetings] {
        state.setInMeeting(service->isInMeeting());
        const auto meeting = service->currentMeeting();
        // Copies title and type out of the meeting, so the state holds no model object; no meeting
        // clears the earlier details.
        state.setCurrentMeeting(meeting ? std::optional<CurrentMeetingInfo>(
                                              CurrentMeetingInfo{meeting->title(), meeting->meetingTypeRaw()})
                                        : std::nullopt);
    };
    show();
    QObject::connect(&meetings, &MeetingDetectionService::isInMeetingChanged, &state, show);
    QObject::connect(&meetings, &MeetingDetectionService::currentMeetingChanged, &state, show);
    // Saves refresh the copy too, since the title or type may change while the same meeting stays
    // current. Every save triggers it, whatever was saved.
    QObject::connect(StoreNotifications::shared(), &StoreNotifications::didSave, &state, show);
}

}  // namespace quorix
