/*
 * Checks the calendar value types and free functions with literal inputs and expected results,
 * with no calendar service or proxy involved. Several tests are tables whose rows pair a sentence
 * with an input and an expected outcome, and a loop prints the sentence when its row fails. The
 * small builders account and event fill in the inputs, so a row spells out little beyond what its
 * rule depends on. The rules run from choosing calendars and parsing events, through merging
 * copies, to the stored account text, error messages and cache keys.
 */
#include "account/calendar_error.h"
#include "account/calendar_records.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using Json = nlohmann::json;

QDateTime at(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

CalendarAccount account(std::vector<NylasCalendar> calendars, std::optional<QSet<QString>> selection = std::nullopt) {
    return {"g1", "ada@example.com", "google", std::move(calendars), std::move(selection)};
}

TEST(CalendarRecords, EffectiveCalendarsFollowTheSelectionThenTheDefaultRules) {
    struct Case {
        const char* name;
        CalendarAccount account;
        QSet<QString> expected;
    };
    // The selection row expects b and c although the account lists only a, so selected IDs are not
    // checked against the calendar list. Without a selection the default rules give a single ID:
    // with b and c both primary, only b is read.
    const Case cases[] = {
        {"an empty selection reads nothing", account({{"a", "Work", true}}, QSet<QString>{}), {}},
        {"a selection is read as it is", account({{"a", "Work", true}}, QSet<QString>{"b", "c"}), {"b", "c"}},
        {"no selection and no calendars reads primary", account({}), {"primary"}},
        {"the first primary calendar", account({{"a", "Work", false}, {"b", "Home", true}, {"c", "X", true}}), {"b"}},
        {"the one named with the word calendar in lower case",
         account({{"a", "Work", false}, {"b", "calendar", false}}), {"b"}},
        {"the one named as the account's address, any case",
         account({{"a", "Work", false}, {"b", "ADA@example.com", false}}), {"b"}},
        {"otherwise the first", account({{"a", "Work", false}, {"b", "Team", false}}), {"a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.account.effectiveCalendarIDs(), c.expected) << c.name;
}

TEST(CalendarRecords, EventObjectsBecomeEventsOrAreRefused) {
    struct Case {
        const char* name;
        const char* json;
        bool parses;
    };
    // Both ends of an event are range-checked, so a sound start does not save one with a bad end.
    // For scale, 1800000000 is 08:00 UTC on 15 January 2027 and 253402214400 is the start of 31
    // December 9999. The 1e300 rows and the long row of nines do not fit a 64-bit integer, and
    // converting such a double to one is undefined in C++, so the range has to be tested before
    // the conversion.
    const Case cases[] = {
        {"no id", R"({"title":"A","when":{"start_time":1,"end_time":2}})", false},
        {"a numeric id", R"({"id":7,"when":{"start_time":1,"end_time":2}})", false},
        {"cancelled", R"({"id":"e","status":"cancelled","when":{"start_time":1,"end_time":2}})", false},
        {"Cancelled in another case stays", R"({"id":"e","status":"Cancelled","when":{"start_time":1,"end_time":2}})", true},
        {"a date-only when", R"({"id":"e","when":{"date":"2026-12-17"}})", false},
        {"a start time given as text", R"({"id":"e","when":{"start_time":"1","end_time":2}})", false},
        {"fractional seconds", R"({"id":"e","when":{"start_time":1.5,"end_time":2}})", true},
        {"no length", R"({"id":"e","when":{"start_time":1800000000,"end_time":1800000000}})", true},
        {"ending before it starts", R"({"id":"e","when":{"start_time":1800003600,"end_time":1800000000}})", false},
        {"in the year 9999", R"({"id":"e","when":{"start_time":253402214400,"end_time":253402218000}})", false},
        {"ending in the year 9999", R"({"id":"e","when":{"start_time":1800000000,"end_time":253402218000}})", false},
        {"before 1970", R"({"id":"e","when":{"start_time":-3600,"end_time":1800000000}})", false},
        {"1e300 seconds", R"({"id":"e","when":{"start_time":1800000000,"end_time":1e300}})", false},
        {"-1e300 seconds", R"({"id":"e","when":{"start_time":-1e300,"end_time":1800000000}})", false},
        {"past the largest integer", R"({"id":"e","when":{"start_time":1800000000,"end_time":99999999999999999999999}})",
         false},
    };
    // Json::parse throws on malformed text, so a typo in a row fails the test with an exception
    // instead of passing as a refusal.
    for (const Case& c : cases) EXPECT_EQ(parseEvent(Json::parse(c.json)).has_value(), c.parses) << c.name;

    // The title and the web link are left out on purpose to show their fallbacks. Of the three
    // participants the middle one has no email and is skipped alone, which leaves two attendees in
    // their original order.
    const auto full = parseEvent(Json::parse(R"({
        "id":"e1","when":{"start_time":1800000000,"end_time":1800003600},
        "participants":[{"email":"a@x.com","name":"Ada","status":"yes"},{"name":"no address"},{"email":"b@x.com"}],
        "conferencing":{"details":{"url":"https://meet.google.com/x"}},
        "location":"Room 1","description":"Plan","ical_uid":"uid-1"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title, "Untitled");
    EXPECT_EQ(full->startDate, at(1800000000));
    EXPECT_EQ(full->endDate, at(1800003600));
    // An ASSERT, because the lines below index the vector and would read past its end if fewer
    // attendees came back.
    ASSERT_EQ(full->attendees.size(), 2u);
    EXPECT_EQ(full->attendees[0].displayName, QString("Ada"));
    EXPECT_EQ(full->attendees[0].responseStatus, QString("yes"));
    EXPECT_EQ(full->attendees[1].email, "b@x.com");
    EXPECT_EQ(full->attendees[1].displayName, std::nullopt);
    EXPECT_EQ(full->meetLink, QString("https://meet.google.com/x"));
    EXPECT_EQ(full->location, QString("Room 1"));
    EXPECT_EQ(full->description, QString("Plan"));
    EXPECT_EQ(full->icalUID, QString("uid-1"));
    EXPECT_EQ(full->htmlLink, std::nullopt);
    EXPECT_FALSE(full->isAllDay);

    // A participant that is a bare string is treated more harshly than an object without an email:
    // the whole list is dropped, though the event itself is still accepted.
    const auto mixed = parseEvent(Json::parse(
        R"({"id":"e2","title":"T","when":{"start_time":1,"end_time":2},"participants":[{"email":"a@x.com"},"b@x.com"]})"));
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->attendees.empty()) << "one non-object participant drops them all";
}

CalendarEvent event(const QString& id, const QString& title, qint64 start, qint64 end, int attendees = 0,
                    std::optional<QString> uid = std::nullopt, std::optional<QString> link = std::nullopt) {
    CalendarEvent made;
    made.id = id;
    made.title = title;
    made.startDate = at(start);
    made.endDate = at(end);
    made.icalUID = std::move(uid);
    made.meetLink = std::move(link);
    for (int i = 0; i < attendees; ++i) made.attendees.push_back({QStringLiteral("p%1@x.com").arg(i), {}, {}});
    return made;
}

// Keeps the order of the events, so a comparison checks the sorting as well as which copy
// survived.
QStringList ids(const std::vector<CalendarEvent>& events) {
    QStringList result;
    for (const CalendarEvent& e : events) result.append(e.id);
    return result;
}

TEST(CalendarRecords, CopiesOfOneMeetingArePublishedOnce) {
    struct Case {
        const char* name;
        std::vector<CalendarEvent> events;
        QStringList expected;
    };
    // The first row merges X with Y, so a shared uid outweighs different titles. A later copy has
    // to be better to win: 2 attendees beat 1, and a link on the later copy alone beats 3
    // attendees to 1, while equal counts leave the first in place. The row with two times expects
    // b before a because the result is ordered by start, 0 before 60, and not by input.
    const Case cases[] = {
        {"a later copy with more attendees replaces the first",
         {event("a", "X", 0, 60, 1, "u"), event("b", "Y", 0, 60, 2, "u")}, {"b"}},
        {"a later copy alone carrying a link replaces the first, even with fewer attendees",
         {event("a", "X", 0, 60, 3, "u"), event("b", "X", 0, 60, 1, "u", "https://l")}, {"b"}},
        {"otherwise the first copy stays",
         {event("a", "X", 0, 60, 2, "u", "https://l"), event("b", "X", 0, 60, 2, "u")}, {"a"}},
        {"titles differing in case and surrounding space merge without a uid",
         {event("a", " Standup\n", 0, 60), event("b", "standup", 0, 60)}, {"a"}},
        {"the same title at another time does not", {event("a", "Standup", 60, 120), event("b", "Standup", 0, 60)},
         {"b", "a"}},
        {"an empty uid is still a uid", {event("a", "X", 0, 60, 0, QString()), event("b", "Y", 0, 60, 0, QString())}, {"a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(deduplicatedEvents(c.events)), c.expected) << c.name;

    // The flag has to be set by hand, since event() does not touch it. An all-day event is left
    // out of the result altogether, even when it has no copy to merge with.
    CalendarEvent allDay = event("d", "Holiday", 0, 86400);
    allDay.isAllDay = true;
    EXPECT_TRUE(deduplicatedEvents({allDay}).empty());
}

TEST(CalendarRecords, TheOlderGrantIsAppendedOnce) {
    const std::vector<CalendarAccount> none;
    // With no address given, the account gets a placeholder name instead. The result comes back as
    // a new list, so none stays empty and can be reused below.
    const auto merged = mergingLegacyGrant(none, QString("old"), std::nullopt);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0], (CalendarAccount{"old", "Connected calendar", "unknown", {}, std::nullopt}));
    // The grant ID alone decides whether the account is already there: the address differs from
    // the stored placeholder, yet nothing is added.
    EXPECT_EQ(mergingLegacyGrant(merged, QString("old"), QString("a@x.com")).size(), 1u);
    EXPECT_TRUE(mergingLegacyGrant(none, QString(), QString("a@x.com")).empty());
    EXPECT_TRUE(mergingLegacyGrant(none, std::nullopt, QString("a@x.com")).empty());
    EXPECT_EQ(mergingLegacyGrant(none, QString("old"), QString())[0].email, "") << "an empty address stays empty";
}

TEST(CalendarRecords, AccountsRoundTripThroughTheirStoredForm) {
    const std::vector<CalendarAccount> accounts = {
        {"g1", "ada@example.com", "google", {{"c1", "Work", true}, {"c2", "Home", false}}, std::nullopt},
        {"g2", "ada@example.com", "microsoft", {}, QSet<QString>{"z", "a"}},
    };
    // The second selection is written z, a and must come out as a, z. A QSet has no fixed order,
    // so without sorting the same accounts could encode to different bytes from one run to the
    // next.
    const QByteArray text = encodeAccounts(accounts);
    // Compact, keys in declaration order, an absent selection left out.
    EXPECT_EQ(text, R"([{"grantId":"g1","email":"ada@example.com","provider":"google","calendars":[)"
                    R"({"id":"c1","name":"Work","isPrimary":true},{"id":"c2","name":"Home","isPrimary":false}]},)"
                    R"({"grantId":"g2","email":"ada@example.com","provider":"microsoft","calendars":[],)"
                    R"("enabledCalendarIDs":["a","z"]}])");
    // The decoder returns an optional, and this comparison also fails when it is empty.
    EXPECT_EQ(decodeAccounts(text), accounts);

    // A stored selection is a set whatever its array order; a null one reads as none.
    const auto reordered = decodeAccounts(
        R"([{"grantId":"g","email":"e","provider":"p","calendars":[],"enabledCalendarIDs":["a","z"]},
            {"grantId":"h","email":"e","provider":"p","calendars":[],"enabledCalendarIDs":null}])");
    ASSERT_TRUE(reordered);
    EXPECT_EQ((*reordered)[0].enabledCalendarIDs, (QSet<QString>{"z", "a"}));
    EXPECT_EQ((*reordered)[1].enabledCalendarIDs, std::nullopt);

    // One bad part refuses the whole text and never yields a shorter list. The rows are an account
    // without calendars, an object where an array belongs, text that is not JSON, and a calendar
    // without isPrimary.
    for (const char* broken : {R"([{"grantId":"g","email":"e","provider":"p"}])", R"({"grantId":"g"})", "not json",
                               R"([{"grantId":"g","email":"e","provider":"p","calendars":[{"id":"c","name":"n"}]}])"}) {
        EXPECT_FALSE(decodeAccounts(broken).has_value()) << broken;
    }
}

TEST(CalendarRecords, GrantRepliesAndErrorTexts) {
    // A null provider is accepted and read as absent, whereas a missing email, tested below,
    // refuses the reply.
    EXPECT_EQ(NylasGrant::fromJson(Json::parse(R"({"grantId":"g","email":"e","provider":null})")),
              (NylasGrant{"g", "e", std::nullopt}));
    EXPECT_EQ(NylasGrant::fromJson(Json::parse(R"({"grantId":"g","email":"e","provider":"google"})"))->provider,
              QString("google"));
    EXPECT_FALSE(NylasGrant::fromJson(Json::parse(R"({"grantId":"g"})")).has_value());

    using Kind = CalendarError::Kind;
    // An API error shows its own text unchanged and a parse error gets a prefix, while the other
    // kinds carry fixed sentences.
    const std::pair<CalendarError, const char*> texts[] = {
        {CalendarError::apiError("Boom"), "Boom"},
        {CalendarError::parseError("Repeated calendar page cursor"),
         "Failed to parse calendar data: Repeated calendar page cursor"},
        {CalendarError::of(Kind::tokenExpired), "Calendar access expired. Reconnect in Settings."},
        {CalendarError::of(Kind::invalidResponse), "Invalid response from calendar service"},
        {CalendarError::of(Kind::timedOut), "Calendar connection timed out. Please try again."},
        {CalendarError::of(Kind::cancelled), "Calendar connection cancelled."},
    };
    for (const auto& [error, text] : texts) EXPECT_EQ(error.description(), text);
}

TEST(CalendarRecords, CachedEventsSurviveOnlyForLiveAccounts) {
    // The key is live only if an account has that grant and the set in the third argument does not
    // name it. The second check shows the set winning over a listed account.
    const std::vector<CalendarAccount> accounts = {account({})};
    EXPECT_TRUE(isLiveCacheKey("g1", accounts, {}));
    EXPECT_FALSE(isLiveCacheKey("g1", accounts, {"g1"}));
    EXPECT_FALSE(isLiveCacheKey("gone", accounts, {}));
}

}  // namespace
}  // namespace quorix
