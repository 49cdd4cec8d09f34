/*
 * Answers questions about one event and sorts or searches lists of them. All of it works on the
 * values passed in and keeps no state.
 */
#include "calendar/calendar_event.h"

#include <algorithm>

namespace quorix {

bool CalendarEvent::hasVideoLink() const {
    if (meetLink) return true;
    if (!location) return false;
    return location->contains(QStringLiteral("zoom")) || location->contains(QStringLiteral("teams")) ||
           location->contains(QStringLiteral("meet.google"));
}

bool CalendarEvent::isDeclined(const QString& email) const {
    return std::any_of(attendees.begin(), attendees.end(), [&email](const Attendee& attendee) {
        // An attendee without an answer never equals "no", so a missing reply is not a refusal.
        return attendee.email.compare(email, Qt::CaseInsensitive) == 0 && attendee.responseStatus == QStringLiteral("no");
    });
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

void sortByStart(std::vector<CalendarEvent>& events) {
    std::sort(events.begin(), events.end(),
              [](const CalendarEvent& a, const CalendarEvent& b) { return a.startDate < b.startDate; });
}

std::optional<CalendarEvent> matchingEvent(const std::vector<CalendarEvent>& events, const QDateTime& start,
                                           const QDateTime& end,
                                           const std::optional<QString>& preferredEventID) {
    const CalendarEvent* first = nullptr;
    for (const CalendarEvent& event : events) {
        // Both ends count: an event that ends at 10:00 still matches a range that starts at 10:00.
        if (event.startDate > end || event.endDate < start) continue;
        // Checked only after the overlap, so a preferred event outside the range is passed over.
        // Inside it, the preferred one wins even when another matched earlier.
        if (preferredEventID && event.id == *preferredEventID) return event;
        if (first == nullptr) first = &event;
    }
    if (first == nullptr) return std::nullopt;
    return *first;
}

}  // namespace quorix
