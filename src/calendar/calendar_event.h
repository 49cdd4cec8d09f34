#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorix {

// One event of a connected calendar account for the next 24 hours, as the calendar service
// publishes it. A plain value: built by the proxy's event parser, copied freely, never stored and
// never changed afterwards. Lists of events are replaced whole, never compared.
struct CalendarEvent {
    struct Attendee {
        QString email;
        std::optional<QString> displayName;
        // The participant's answer as the calendar spells it; "no" (exactly) means declined.
        std::optional<QString> responseStatus;
    };

    QString id;
    QString title;
    QDateTime startDate;
    QDateTime endDate;
    std::vector<Attendee> attendees;
    std::optional<QString> location;
    std::optional<QString> description;
    std::optional<QString> meetLink;
    std::optional<QString> htmlLink;
    std::optional<QString> icalUID;  // shared by the copies of one meeting in several calendars
    bool isAllDay = false;

    // A meeting link is present (even an empty one), or the location contains "zoom", "teams" or
    // "meet.google" (plain, case-sensitive substrings).
    bool hasVideoLink() const;
    // An attendee whose address equals `email` without regard to case answered exactly "no".
    bool isDeclined(const QString& email) const;
    // One name per attendee, in order: the display name when present, else the part of the
    // e-mail address before its first "@" (the whole address when it has none).
    QStringList attendeeNames() const;
};

// Orders events by start, earliest first; events with the same start keep no defined order.
void sortByStart(std::vector<CalendarEvent>& events);

// Among `events` (in their order), those that overlap [start, end] (start date at or before `end`,
// end date at or after `start`): the one whose id is `preferredEventID` when it is among them,
// otherwise the first; nothing when none overlaps.
std::optional<CalendarEvent> matchingEvent(const std::vector<CalendarEvent>& events, const QDateTime& start,
                                           const QDateTime& end,
                                           const std::optional<QString>& preferredEventID);

}  // namespace quorix
