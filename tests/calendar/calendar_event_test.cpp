/*
 * Checks three rules of calendar records: what counts as a video link, when a given address has
 * declined, and the order that sorting gives. The first two tests run tables whose rows each fill
 * a fresh CalendarEvent with just the fields under test, and a failing row prints its name without
 * stopping the rows after it. The sorting test writes each event's original index into its id, so
 * the ids show where each event ended up.
 */
#include "calendar/calendar_event.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <optional>

namespace quorix {
namespace {

// Times are second offsets from one fixed UTC instant, so results depend on neither the wall clock
// nor the local zone.
QDateTime at(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(1'800'000'000 + seconds, Qt::UTC);
}

// Location matching is case-sensitive: "Zoom Room 4" gives false, the lower-case zoom address
// gives true. No row sets both fields.
TEST(CalendarEventRecord, VideoLinkFromTheLinkOrTheLocationsConferencingAddress) {
    struct Case {
        const char* name;
        std::optional<QString> meetLink;
        std::optional<QString> location;
        bool expected;
    };
    const Case cases[] = {
        {"an empty meeting link still counts", QString(), std::nullopt, true},
        {"zoom only with a capital Z", std::nullopt, QStringLiteral("Zoom Room 4"), false},
        {"a lower-case zoom address", std::nullopt, QStringLiteral("https://us02web.zoom.us/j/1"), true},
        {"meet.google inside a longer address", std::nullopt, QStringLiteral("see https://meet.google.de/abc-defg"), true},
        {"teams only with a capital T", std::nullopt, QStringLiteral("Teams call"), false},
        {"a lower-case teams address", std::nullopt, QStringLiteral("https://teams.microsoft.com/l/x"), true},
        {"neither link nor location", std::nullopt, std::nullopt, false},
        {"a plain room", std::nullopt, QStringLiteral("Room 4"), false},
    };
    for (const Case& c : cases) {
        CalendarEvent event;
        event.meetLink = c.meetLink;
        event.location = c.location;
        EXPECT_EQ(event.hasVideoLink(), c.expected) << c.name;
    }
}

// The address is compared without regard to letter case, the answer exactly. A matching attendee
// without an answer must not end the search, since a later entry may decline.
TEST(CalendarEventRecord, DeclinedOnlyByTheGivenAddressAnsweringExactlyNo) {
    using Attendee = CalendarEvent::Attendee;
    struct Case {
        const char* name;
        std::vector<Attendee> attendees;
        bool expected;
    };
    const QString me = QStringLiteral("ada@example.com");
    const Case cases[] = {
        {"the address in another letter case, answering no", {{"Ada@Example.com", std::nullopt, "no"}}, true},
        {"an answer of No is not a decline", {{"ada@example.com", std::nullopt, "No"}}, false},
        {"declined by someone else only", {{"bob@example.com", std::nullopt, "no"}, {me, std::nullopt, "yes"}}, false},
        {"no answer, then the same address declining", {{me, std::nullopt, std::nullopt}, {me, std::nullopt, "no"}}, true},
        {"no attendees", {}, false},
    };
    for (const Case& c : cases) {
        CalendarEvent event;
        event.attendees = c.attendees;
        EXPECT_EQ(event.isDeclined(me), c.expected) << c.name;
    }
}

TEST(CalendarEventRecord, SortingPutsTheEarliestStartFirst) {
    std::vector<CalendarEvent> events(4);
    // Sorted, these become -60 (id 3), 0 (id 1) and the two 300s (ids 0 and 2).
    const qint64 starts[] = {300, 0, 300, -60};
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].id = QString::number(i);
        events[i].startDate = at(starts[i]);
    }
    sortByStart(events);
    EXPECT_EQ(events[0].id, "3");
    EXPECT_EQ(events[1].id, "1");
    // Equal starts keep either order.
    EXPECT_EQ(QSet<QString>({events[2].id, events[3].id}), QSet<QString>({"0", "2"}));
}

}  // namespace
}  // namespace quorix
