#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorix {

// A calendar event as meeting detection reads it.
struct CalendarEvent {
    struct Attendee {
        QString email;
        std::optional<QString> displayName;
    };

    QString id;
    QString title;
    QDateTime startDate;
    QDateTime endDate;
    std::vector<Attendee> attendees;
    std::optional<QString> description;
    std::optional<QString> location;
    std::optional<QString> meetLink;

    // A meeting link is set, or the location names a Zoom, Teams or Google Meet address
    // (case-sensitive substrings "zoom", "teams", "meet.google.com").
    bool hasVideoLink() const;
    // One name per attendee, in order: the display name when present, else the part of the
    // e-mail address before its first "@" (the whole address when it has none).
    QStringList attendeeNames() const;
};

// Among `events` (in their order), those that overlap [start, end] (start date at or before `end`,
// end date at or after `start`): the one whose id is `preferredEventID` when it is among them,
// otherwise the first; nothing when none overlaps.
std::optional<CalendarEvent> matchingEvent(const std::vector<CalendarEvent>& events, const QDateTime& start,
                                           const QDateTime& end,
                                           const std::optional<QString>& preferredEventID);

}  // namespace quorix
