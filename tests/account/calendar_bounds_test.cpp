// Enormous but well-formed calendar data, as a broken or hostile proxy would send it, through the
// real parser and the loopback calendar proxy: what the service keeps is held to its bounds, what
// is under them is kept unchanged, and the cut is logged once.
#include "calendar_fixture.h"

#include "calendar/calendar_cuts.h"

#include "support/message_capture.h"

#include <string>

namespace quorix {
namespace {

using Json = nlohmann::ordered_json;
using test::runTask;

// Counted in QString's UTF-16 units, not in bytes. The log text expected further down gives it as
// 1000.
constexpr qsizetype kLine = CalendarCuts::kLineLength;
// Added after the cut, so a shortened text is one unit longer than its bound.
const QChar kEllipsis(0x2026);

// `size` bytes of ASCII text.
std::string longText(std::size_t size, const char* unit = "Quarterly planning ") {
    std::string text;
    // The loop can run past the size by part of a unit, and the extra 32 bytes leave room for
    // that. With the 19-byte default and a size of 1000, 53 units make 1007 bytes, which resize()
    // trims.
    text.reserve(size + 32);
    while (text.size() < size) text += unit;
    text.resize(size);
    return text;
}

// Numbered from 0, so a test can tell from the names which attendees were kept and in what order.
Json participants(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(Json{{"email", "person" + std::to_string(i) + "@example.com"},
                            {"name", "Person " + std::to_string(i)}});
    }
    return list;
}

// Returns a count because the tests require exactly one line, which contains() could not tell from
// several.
int linesWith(const test::MessageCapture& log, const QString& text) {
    return static_cast<int>(std::count_if(log.lines().begin(), log.lines().end(),
                                          [&](const QString& line) { return line.contains(text); }));
}

// One enormous member of an event, the same member at its bound (kept unchanged), and what the
// kept event must hold. The members are made when a case runs.
struct EnormousEvent {
    // Holds plain function pointers, so the table itself stays small and a case's megabytes exist
    // only while it runs.
    const char* name;
    Json (*enormous)();
    Json (*atBound)();
    void (*check)(const CalendarEvent& kept, const Json& sent);
};

// GoogleTest finds this by argument type and prints the case name; otherwise it would print the
// struct's raw bytes.
void PrintTo(const EnormousEvent& input, std::ostream* out) { *out << input.name; }

// Throws if the member is not a string, so it is called only on members that a case has set as
// text.
QString text(const Json& member) { return QString::fromStdString(member.get<std::string>()); }

// In the title case 999 letters come before the first emoji, which takes two UTF-16 units. A cut
// at exactly 1000 would keep half of it, so the expected title is the 999 letters and the
// ellipsis.
const EnormousEvent kEnormousEvents[] = {
    // Half a surrogate pair would fall at the bound: the cut keeps the character before it whole.
    {"a title of 5.5 MB",
     [] { return Json{{"title", std::string(kLine - 1, 'T') + longText(5'500'000, "\xF0\x9F\x98\x80")}}; },
     [] { return Json{{"title", longText(kLine)}}; },
     [](const CalendarEvent& kept, const Json&) { EXPECT_EQ(kept.title, QString(kLine - 1, QLatin1Char('T')) + kEllipsis); }},
    {"a location of 2 MB", [] { return Json{{"location", longText(2'000'000)}}; },
     [] { return Json{{"location", longText(kLine)}}; },
     [](const CalendarEvent& kept, const Json& sent) { EXPECT_EQ(kept.location, text(sent["location"]).left(kLine) + kEllipsis); }},
    {"a description of 6 MB", [] { return Json{{"description", longText(6'000'000)}}; },
     [] { return Json{{"description", longText(CalendarCuts::kDescriptionLength)}}; },
     [](const CalendarEvent& kept, const Json& sent) {
         // The description has a bound of its own, separate from the line length.
         EXPECT_EQ(kept.description, text(sent["description"]).left(CalendarCuts::kDescriptionLength) + kEllipsis);
     }},
    {"10,000 attendees", [] { return Json{{"participants", participants(10'000)}}; },
     [] { return Json{{"participants", participants(static_cast<int>(CalendarCuts::kMostAttendees))}}; },
     [](const CalendarEvent& kept, const Json&) {
         // Stops here on a wrong size, since front() and back() must not be called on an empty
         // list. The last name is the bound less one because numbering starts at 0.
         ASSERT_EQ(kept.attendees.size(), CalendarCuts::kMostAttendees);
         EXPECT_EQ(kept.attendeeNames().front(), "Person 0");
         EXPECT_EQ(kept.attendeeNames().back(), QStringLiteral("Person %1").arg(CalendarCuts::kMostAttendees - 1));
     }},
    {"an attendee named with 3 MB",
     [] { return Json{{"participants", Json::array({Json{{"email", longText(3'000'000)}, {"name", longText(3'000'000)}}})}}; },
     [] { return Json{{"participants", Json::array({Json{{"email", longText(kLine)}, {"name", longText(kLine)}}})}}; },
     [](const CalendarEvent& kept, const Json& sent) {
         ASSERT_EQ(kept.attendees.size(), 1u);
         // Name and address were sent with the same text, so one expected value serves for both.
         const QString cut = text(sent["participants"][0]["name"]).left(kLine) + kEllipsis;
         EXPECT_EQ(kept.attendees[0].displayName, cut);
         EXPECT_EQ(kept.attendees[0].email, cut);
     }},
};

class CalendarBounds : public test::CalendarFixture, public ::testing::WithParamInterface<EnormousEvent> {};

// Sends the oversized event and one exactly at the bound in the same refresh. The second shows
// that the limit is inclusive and that cutting one event leaves its neighbour alone.
TEST_P(CalendarBounds, AnEnormousEventIsKeptWithinItsBoundsAndTheCutLoggedOnce) {
    const EnormousEvent& input = GetParam();
    const Json enormous = input.enormous();
    const Json bound = input.atBound();
    // The proxy and the stored account have to agree on the account and its calendar for the
    // refresh to fetch these events.
    proxyGrant("ada", "ada@example.com", {{"work", "Work", true}});
    storeAccounts({storedAccount("ada", "ada@example.com", {{"work", "Work", true}})});
    proxyEvents("ada", "work",
                Json::array({test::proxyEvent("enormous", "Planning", kNow + 60, kNow + 960, enormous),
                             test::proxyEvent("at-bound", "Planning", kNow + 1000, kNow + 1900, bound)}));
    test::MessageCapture log;
    CalendarService& calendars = makeService();
    runTask(calendars.refresh());

    // Fixes the order as well as the count, because the checks below pick the events by index.
    ASSERT_EQ(eventIds(calendars.events()), (QStringList{"enormous", "at-bound"}));
    input.check(calendars.events()[0], enormous);
    // The same member at its bound reads back exactly as sent.
    const CalendarEvent& atBound = calendars.events()[1];
    // A case sets just one of these members, so only the matching branch runs.
    if (bound.contains("title")) {
        EXPECT_EQ(atBound.title, text(bound["title"]));
    }
    if (bound.contains("location")) {
        EXPECT_EQ(atBound.location, text(bound["location"]));
    }
    if (bound.contains("description")) {
        EXPECT_EQ(atBound.description, text(bound["description"]));
    }
    if (bound.contains("participants")) {
        ASSERT_EQ(atBound.attendees.size(), bound["participants"].size());
        EXPECT_EQ(atBound.attendees.back().email, text(bound["participants"].back()["email"]));
        EXPECT_EQ(atBound.attendees.back().displayName, text(bound["participants"].back()["name"]));
    }
    // One line for the refresh. The capture was started before the refresh, so a repeated line
    // would be counted.
    EXPECT_EQ(linesWith(log, "Calendar events went past their bounds"), 1);
    EXPECT_FALSE(log.contains("Quarterly planning")) << "the log tells counts, not the text";
}

// With the empty prefix the tests are named after the suite and their index alone.
INSTANTIATE_TEST_SUITE_P(, CalendarBounds, ::testing::ValuesIn(kEnormousEvents));

class CalendarIntake : public test::CalendarFixture {
protected:
    // Lists the calendars at the proxy but stores the account without any, so what a test finds
    // afterwards came from loadCalendars().
    void giveCalendars(const std::vector<std::tuple<QString, QString, bool>>& listed) {
        proxyGrant("ada", "ada@example.com", listed);
        storeAccounts({storedAccount("ada", "ada@example.com")});
    }
};

// The account's own decline is read from the whole list, however far down it stands.
TEST_F(CalendarIntake, AnEventDeclinedPastTheAttendeeBoundIsStillLeftOut) {
    proxyGrant("ada", "ada@example.com", {{"work", "Work", true}});
    storeAccounts({storedAccount("ada", "ada@example.com", {{"work", "Work", true}})});
    // The decline stands at position 5,001. Had the list been cut before the account's own answer
    // was looked up, the event would be kept.
    Json attendees = participants(5'000);
    attendees.push_back(Json{{"email", "ada@example.com"}, {"status", "no"}});
    // The second event shows that the refresh worked, so the missing one was left out and not
    // simply never fetched.
    proxyEvents("ada", "work",
                Json::array({test::proxyEvent("declined", "All hands", kNow + 60, kNow + 960, Json{{"participants", attendees}}),
                             test::proxyEvent("kept", "Review", kNow + 1000, kNow + 1900)}));
    CalendarService& calendars = makeService();
    runTask(calendars.refresh());
    EXPECT_EQ(eventIds(calendars.events()), QStringList{"kept"});
}

TEST_F(CalendarIntake, ACalendarNamedWith7MBIsStoredWithALineOfIt) {
    const QString enormous = QString::fromStdString(longText(7'000'000));
    const QString atBound = QString::fromStdString(longText(kLine, "Family "));
    giveCalendars({{"work", enormous, true}, {"family", atBound, false}});
    test::MessageCapture log;
    CalendarService& calendars = makeService();
    runTask(calendars.loadCalendars("ada"));

    // The name exactly at the bound gets no ellipsis, which is why the log below counts one cut
    // and not two.
    const std::vector<NylasCalendar> expected{{"work", enormous.left(kLine) + kEllipsis, true}, {"family", atBound, false}};
    ASSERT_EQ(calendars.accounts().size(), 1u);
    EXPECT_EQ(calendars.accounts()[0].calendars, expected);
    // The saved copy must hold the short name too, not just the accounts in memory.
    EXPECT_EQ((*savedAccounts())[0].calendars, expected);
    EXPECT_EQ(linesWith(log, "Calendar list held names longer than a line: 1 cut to 1000 characters"), 1);
}

TEST_F(CalendarIntake, FourThousandCalendarsKeepTheFirst200AndStopPaging) {
    std::vector<std::tuple<QString, QString, bool>> listed;
    for (int i = 0; i < 4000; ++i) listed.emplace_back(QStringLiteral("c%1").arg(i), QStringLiteral("Calendar %1").arg(i), i == 0);
    giveCalendars(listed);
    test::MessageCapture log;
    CalendarService& calendars = makeService();
    runTask(calendars.loadCalendars("ada"));

    ASSERT_EQ(calendars.accounts().size(), 1u);
    const std::vector<NylasCalendar>& kept = calendars.accounts()[0].calendars;
    ASSERT_EQ(kept.size(), CalendarProxyClient::kMostCalendars);
    EXPECT_EQ(kept.front(), (NylasCalendar{"c0", "Calendar 0", true}));
    // Numbering starts at 0, so the 200th calendar is c199; the first ones are kept in the order
    // they were listed.
    EXPECT_EQ(kept.back(), (NylasCalendar{"c199", "Calendar 199", false}));
    EXPECT_EQ(proxy.requestsTo("/calendars").size(), 1) << "no page past the bound is asked for";
    // Reaching the bound is logged but does not count as an error of the account.
    EXPECT_FALSE(calendars.accountErrors().contains("ada"));
    EXPECT_EQ(linesWith(log, "Calendar list reached 200 calendars; keeping the first 200"), 1);
}

// Calls the parser directly, without a proxy or a service. The text is ASCII, so its size in bytes
// equals its length in characters and the first size lands exactly on the bound.
TEST(CalendarGrantBounds, AnAddressOfALineIsKeptAndALongerOneCut) {
    for (const std::size_t size : {std::size_t(kLine), std::size_t(3'000'000)}) {
        const std::string email = longText(size, "ada.lovelace.");
        const Json body{{"grantId", "g1"}, {"email", email}, {"provider", "google"}};
        const auto grant = CalendarProxyClient::parseGrant(QByteArray::fromStdString(body.dump()));
        ASSERT_TRUE(grant.has_value());
        const QString sent = QString::fromStdString(email);
        EXPECT_EQ(grant->email, size == std::size_t(kLine) ? sent : sent.left(kLine) + kEllipsis) << size;
        // Cutting the address leaves the other fields of the grant as they were sent.
        EXPECT_EQ(grant->provider, "google");
    }
}

}  // namespace
}  // namespace quorix
