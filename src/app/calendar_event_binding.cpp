/*
 * Answers each call with the calendar service's events at that moment, caching nothing.
 */
#include "app/calendar_event_binding.h"

#include "account/calendar_service.h"

namespace quorix {

std::vector<CalendarEvent> CalendarServiceEvents::currentEvents() const {
    return service_.events();
}

}  // namespace quorix
