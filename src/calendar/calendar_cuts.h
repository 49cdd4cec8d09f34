#pragma once

#include "calendar/calendar_event.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace quorix {

// Where a calendar account's text and lists become our records, they are held to what a real
// calendar sends: a title, a place, a person's name or address and a calendar's name are one line;
// a description is some paragraphs; a meeting has tens of attendees and a person tens of calendars.
// A text under its bound and a list under its bound are kept unchanged; a longer text is cut at a
// character boundary and ends in "…", a longer list keeps its first entries. A CalendarCuts counts
// what one intake cut, for the one log line that tells of it (counts only, never the text).
class CalendarCuts {
public:
    static constexpr qsizetype kLineLength = 1000;
    static constexpr qsizetype kDescriptionLength = 20000;
    static constexpr std::size_t kMostAttendees = 200;

    // `text` within `limit` code units.
    QString bounded(const QString& text, qsizetype limit = kLineLength);
    std::optional<QString> bounded(const std::optional<QString>& text, qsizetype limit = kLineLength);
    // The first `most` entries of `list`.
    template <typename Entry>
    void keepFirst(std::vector<Entry>& list, std::size_t most) {
        if (list.size() <= most) return;
        list.resize(most);
        ++lists_;
    }
    // The event's title, location, description and meeting link, its attendees' addresses, names
    // and answers, and its attendee list held to their bounds. Its identifiers stay whole.
    void bound(CalendarEvent& event);

    int texts() const { return texts_; }
    int lists() const { return lists_; }
    bool any() const { return texts_ > 0 || lists_ > 0; }

private:
    int texts_ = 0;
    int lists_ = 0;
};

}  // namespace quorix
