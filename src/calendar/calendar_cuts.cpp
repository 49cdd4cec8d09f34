/*
 * Shortens over-long text and lists of a calendar event in place and counts each cut. Text exactly
 * at its limit stays whole, and an absent text stays absent.
 */
#include "calendar/calendar_cuts.h"

#include "core/bounded_text.h"

namespace quorix {

QString CalendarCuts::bounded(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    ++texts_;
    return boundedText(text, limit);
}

std::optional<QString> CalendarCuts::bounded(const std::optional<QString>& text, qsizetype limit) {
    if (!text) return std::nullopt;
    return bounded(*text, limit);
}

void CalendarCuts::bound(CalendarEvent& event) {
    event.title = bounded(event.title);
    event.location = bounded(event.location);
    event.description = bounded(event.description, kDescriptionLength);
    event.meetLink = bounded(event.meetLink);
    // Shortened first, so dropped attendees don't add to texts(): of 250, only the first 200 are
    // gone through.
    keepFirst(event.attendees, kMostAttendees);
    for (CalendarEvent::Attendee& attendee : event.attendees) {
        attendee.email = bounded(attendee.email);
        attendee.displayName = bounded(attendee.displayName);
        attendee.responseStatus = bounded(attendee.responseStatus);
    }
}

}  // namespace quorix
