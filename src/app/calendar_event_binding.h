#pragma once

#include "meetings/meeting_seams.h"

namespace quorix {

class CalendarService;

// Meeting detection's calendar: the calendar service's published events, read at each poll.
class CalendarServiceEvents final : public CalendarEventSource {
public:
    explicit CalendarServiceEvents(CalendarService& service) : service_(service) {}
    std::vector<CalendarEvent> currentEvents() const override;

private:
    CalendarService& service_;
};

}  // namespace quorix
