#include "meetings/calendar_event.h"

namespace quorix {

bool CalendarEvent::hasVideoLink() const {
    if (meetLink) return true;
    if (!location) return false;
    return location->contains(QStringLiteral("zoom")) || location->contains(QStringLiteral("teams")) ||
           location->contains(QStringLiteral("meet.google.com"));
}

QStringList CalendarEvent::attendeeNames() const {
    QStringList names;
    for (const Attendee& attendee : attendees) {
        if (attendee.displayName) {
            names.append(*attendee.displayName);
        } else {
            const qsizetype at = attendee.email.indexOf(QLatin1Char('@'));
            names.append(at < 0 ? attendee.email : attendee.email.left(at));
        }
    }
    return names;
}

std::optional<CalendarEvent> matchingEvent(const std::vector<CalendarEvent>& events, const QDateTime& start,
                                           const QDateTime& end,
                                           const std::optional<QString>& preferredEventID) {
    const CalendarEvent* first = nullptr;
    for (const CalendarEvent& event : events) {
        if (event.startDate > end || event.endDate < start) continue;
        if (preferredEventID && event.id == *preferredEventID) return event;
        if (first == nullptr) first = &event;
    }
    if (first == nullptr) return std::nullopt;
    return *first;
}

}  // namespace quorix
