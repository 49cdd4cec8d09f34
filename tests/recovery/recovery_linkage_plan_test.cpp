/*
 * Checks how recovered statements are assigned to meetings, first as plain arithmetic on time
 * ranges and then against a real store. The table-driven tests hand ranges straight to
 * makeLinkagePlan, while the LinkageSnapshot tests insert meetings and statements and let
 * makeLinkageSnapshot pick the rows and candidate meetings before it plans. Plans refer to rows
 * and meetings by index, so the expected values depend on the order of those lists. The snapshot
 * tests also replace the shared clock, because the reach of a meeting without an end is computed
 * from the current time.
 */
#include "core/clock.h"
#include "core/reference_date.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "recovery/recovery_linkage_plan.h"
#include "recovery/recovery_linkage_utilities.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace quorix {
namespace {

// Fixed base that at() counts from, so no result depends on the day the tests run.
const QDateTime kT0 = fromReferenceSeconds(800'000'000);

// Rounds to whole milliseconds, so 610.001 becomes 610,001 ms. Truncating could lose that last
// millisecond to floating-point error and turn the split case below into the exact-gap case.
QDateTime at(double seconds) { return kT0.addMSecs(std::llround(seconds * 1000)); }
RecoveryTimeRange span(double from, double to) { return {at(from), at(to)}; }

// The expected plan lists first the pairs of row index and meeting index, then the new meetings,
// each with its row indices, start and end.
struct PlanCase {
    const char* name;
    std::vector<RecoveryTimeRange> rows;
    std::vector<RecoveryTimeRange> meetings;
    RecoveryLinkagePlan expected;
};

TEST(RecoveryLinkagePlan, MakeLinkagePlan) {
    // The cases put the limit at 600 s: a row ending at 10 and one starting at 610 share a
    // meeting, while a start at 610.001 opens another. The gap counts from the last row added, but
    // the meeting ends at its latest row end: after rows 0–1000 and 10–20, a start at 700 is 680 s
    // past 20 and splits, yet the first meeting still ends at 1000.
    const PlanCase cases[] = {
        {"nothing to plan", {}, {span(0, 100)}, {}},
        {"ending when the meeting starts is no overlap", {span(-10, 0)}, {span(0, 100)},
         {{}, {{{0}, at(-10), at(0)}}}},
        {"starting when the meeting ends is no overlap", {span(100, 110)}, {span(0, 100)},
         {{}, {{{0}, at(100), at(110)}}}},
        {"first of two overlapping meetings wins", {span(50, 60)}, {span(0, 100), span(40, 200)}, {{{0, 0}}, {}}},
        {"exactly the gap apart share a meeting", {span(0, 10), span(610, 620)}, {},
         {{}, {{{0, 1}, at(0), at(620)}}}},
        {"a millisecond more splits them", {span(0, 10), span(610.001, 620)}, {},
         {{}, {{{0}, at(0), at(10)}, {{1}, at(610.001), at(620)}}}},
        {"a row starting before the previous end joins", {span(0, 100), span(50, 60)}, {},
         {{}, {{{0, 1}, at(0), at(100)}}}},
        {"gap measured from the last row added, not the latest end", {span(0, 1000), span(10, 20), span(700, 710)}, {},
         {{}, {{{0, 1}, at(0), at(1000)}, {{2}, at(700), at(710)}}}},
        {"a long chain with short pauses is one meeting",
         {span(0, 500), span(600, 1100), span(1200, 1700), span(1800, 2300)}, {},
         {{}, {{{0, 1, 2, 3}, at(0), at(2300)}}}},
        {"matched and unmatched rows", {span(0, 10), span(20, 30), span(5000, 5010)}, {span(15, 40)},
         {{{1, 0}}, {{{0}, at(0), at(10)}, {{2}, at(5000), at(5010)}}}},
    };
    for (const PlanCase& c : cases) {
        EXPECT_EQ(makeLinkagePlan(c.rows, c.meetings, kRecoveryLinkageGapSeconds), c.expected) << c.name;
    }
}

TEST(RecoveryLinkageUtilities, GroupedByMeeting) {
    EXPECT_TRUE(groupedByMeeting({}).empty());
    // Each pair is a row index and a meeting index, and the groups are keyed by the meeting. Rows
    // 0 and 2 land under meeting 2 in the order they were given, which the vector comparison below
    // also checks.
    const auto groups = groupedByMeeting({{0, 2}, {1, 0}, {2, 2}});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.at(2), (std::vector<RecoveryLinkageAttachment>{{0, 2}, {2, 2}}));
    EXPECT_EQ(groups.at(0), (std::vector<RecoveryLinkageAttachment>{{1, 0}}));
}

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnvironment {
public:
    // The initializers save the old state before the body overwrites it. tzset makes the C library
    // take up a changed TZ at once.
    ScopedEnvironment(const char* name, const char* value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
        tzset();
    }
    ~ScopedEnvironment() {
        // A variable that was unset before is removed again rather than left as an empty string.
        if (had_) qputenv(name_, old_); else qunsetenv(name_);
        tzset();
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const char* name_;
    QByteArray old_;
    // Needed beside old_, since qgetenv returns an empty array both for an unset and for an empty
    // variable.
    bool had_;
};

// The start is given in UTC and the title shows local time: 02:07 on Jan 4 is 21:07 on Jan 3 in
// New York, so the date changes too. The German, French and Japanese locales must not alter the
// English month or the AM/PM form.
TEST(RecoveryLinkageUtilities, RecoveredSessionTitleIsEnglishInTheCurrentZone) {
    const struct {
        const char* zone;
        const char* language;
        QDateTime start;
        const char* expected;
    } cases[] = {
        {"UTC", "de_DE.UTF-8", QDateTime(QDate(2026, 1, 3), QTime(21, 7), Qt::UTC), "Recovered session — Jan 3, 9:07 PM"},
        {"America/New_York", "fr_FR.UTF-8", QDateTime(QDate(2026, 1, 4), QTime(2, 7), Qt::UTC),
         "Recovered session — Jan 3, 9:07 PM"},
        {"Asia/Tokyo", "ja_JP.UTF-8", QDateTime(QDate(2026, 12, 9), QTime(0, 5), Qt::UTC),
         "Recovered session — Dec 9, 9:05 AM"},
    };
    for (const auto& c : cases) {
        ScopedEnvironment zone("TZ", c.zone);
        ScopedEnvironment language("LANG", c.language);
        // LC_ALL takes precedence over LANG, so a value inherited from the machine running the
        // tests would otherwise decide the locale.
        ScopedEnvironment all("LC_ALL", c.language);
        EXPECT_EQ(recoveredSessionTitle(c.start), QString::fromUtf8(c.expected)) << c.zone;
    }
}

class LinkageSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto opened = ModelContainer::open({.storePath = dir.filePath("store.sqlite")});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        Clock::setShared(clock);
    }
    // The clock is shared by the whole process, so it is put back for the tests that follow.
    void TearDown() override { Clock::setShared(nullptr); }

    // Only inserts the row; saving is left to the test, which can first link it or add more.
    std::shared_ptr<Transcript> statement(const QString& text, double from, double to) {
        auto row = Transcript::create(text, at(from), at(to), AudioSource::microphone);
        container->mainContext()->insert(row);
        return row;
    }
    // Without an end the meeting counts as still open, and the snapshot has to work out how far it
    // reaches.
    std::shared_ptr<Meeting> meeting(double from, std::optional<double> to) {
        auto made = Meeting::create("m", at(from), MeetingType::conversation);
        if (to) made->setEndTime(at(*to));
        container->mainContext()->insert(made);
        return made;
    }

    // Declared before the container so that it is destroyed after it, and the folder outlives the
    // fixture's hold on the store.
    QTemporaryDir dir;
    std::shared_ptr<ModelContainer> container;
    // Stands at 20,000 s, late enough that the four-hour cap, not the clock, ends the open meeting
    // in the first test.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(at(20'000));
};

TEST_F(LinkageSnapshot, ReadsUnlinkedStatementsAndCandidateMeetingsFromTheStore) {
    auto tooOld = meeting(-20'000, std::nullopt);   // started more than four hours before
    auto open = meeting(-100, std::nullopt);         // still recording: reaches now, capped at 4 h
    auto later = meeting(9'000, 9'100);              // overlaps no statement
    auto afterAll = meeting(15'010, 15'100);        // starts at the latest statement end
    auto linked = statement("linked", 5, 6);
    linked->setMeeting(open);
    auto b = statement("b", 100, 110);
    auto a = statement("a", 100, 105);
    auto lone = statement("lone", 15'000, 15'010);
    auto notListed = statement("not listed", 120, 130);
    ASSERT_TRUE(container->mainContext()->save().has_value());

    // One listed statement is already linked and must be dropped, while the unlinked one left out
    // of the list must not be picked up. That leaves three rows.
    const QList<QUuid> ids = {linked->id(), a->id(), b->id(), lone->id()};
    const auto snapshot = makeLinkageSnapshot(container, ids);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().description().toStdString();

    ASSERT_EQ(snapshot->rows.size(), 3u);
    // Equal starts are ordered by identifier.
    const bool aFirst = a->id().toString() < b->id().toString();
    EXPECT_EQ(snapshot->rows[0].text, aFirst ? "a" : "b");
    EXPECT_EQ(snapshot->rows[2], (RecoveryLinkageRow{lone->id(), "lone", at(15'000), at(15'010), "Unknown"}));
    // A candidate only has to fall within the span of all the rows, here 100 to 15,010 s, so the
    // 9,000 s meeting is listed although no row overlaps it. The one starting at 15,010 s is out,
    // as is the one from -20,000 s, whose four hours end at -5,600 s.
    EXPECT_EQ(snapshot->meetingIDs, (std::vector<QUuid>{open->id(), later->id()}));
    // The open meeting reaches 4 h after its start (14,300 s), not the clock's 20,000 s.
    EXPECT_EQ(snapshot->plan.attachToExisting, (std::vector<RecoveryLinkageAttachment>{{0, 0}, {1, 0}}));
    // The lone row starts at 15,000 s, past the open meeting's reach, so it gets a meeting of its
    // own.
    EXPECT_EQ(snapshot->plan.newMeetings,
              (std::vector<RecoveryLinkageNewMeeting>{{{2}, at(15'000), at(15'010)}}));
    (void)tooOld;
    (void)afterAll;
    (void)notListed;
}

TEST_F(LinkageSnapshot, AMeetingLeftOpenByAnEarlierRunReachesNoFurtherThanThatRun) {
    // This run began at 1,000 s; the clock reads 20,000 s.
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::optional<double>>> meetings;  // start, end
        std::pair<double, double> statement;
        std::optional<double> launchedAt;
        int expected;  // index of the meeting the statement joins; -1: a new meeting
    };
    // With a launch at 1000, a meeting opened at 0 reaches 1000 at most: a statement at 500 joins
    // it and one at 1200 does not. One opened at 1100 belongs to this run and still covers 1200.
    const Case cases[] = {
        {"speech of the interrupted run joins its meeting", {{0, std::nullopt}}, {500, 510}, 1000, 0},
        {"speech of this run does not", {{0, std::nullopt}}, {1200, 1210}, 1000, -1},
        {"an open meeting ends where the next one began", {{0, std::nullopt}, {300, std::nullopt}}, {400, 410}, 1000, 1},
        {"the meeting of this run reaches now", {{0, 200}, {1100, std::nullopt}}, {1200, 1210}, 1000, 1},
        {"no launch known: every open meeting reaches now", {{0, std::nullopt}}, {1200, 1210}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // Each case has its own store, so meetings of earlier cases cannot become candidates.
        QTemporaryDir caseDir;
        auto opened = ModelContainer::open({.storePath = caseDir.filePath("store.sqlite")});
        ASSERT_TRUE(opened.has_value());
        const auto context = (*opened)->mainContext();
        std::vector<QUuid> meetingIDs;
        for (const auto& [from, to] : c.meetings) {
            auto made = Meeting::create("m", at(from), MeetingType::conversation);
            if (to) made->setEndTime(at(*to));
            context->insert(made);
            meetingIDs.push_back(made->id());
        }
        auto row = Transcript::create("words", at(c.statement.first), at(c.statement.second), AudioSource::microphone);
        context->insert(row);
        ASSERT_TRUE(context->save().has_value());

        // A null QDateTime stands for an unknown launch time.
        const auto snapshot = makeLinkageSnapshot(*opened, {row->id()}, c.launchedAt ? at(*c.launchedAt) : QDateTime());
        ASSERT_TRUE(snapshot.has_value()) << c.name;
        // Confirms that the snapshot lists the meetings in the order they were inserted, since the
        // expected index below relies on it.
        ASSERT_EQ(snapshot->meetingIDs, meetingIDs) << c.name;
        if (c.expected < 0) {
            EXPECT_TRUE(snapshot->plan.attachToExisting.empty()) << c.name;
            EXPECT_EQ(snapshot->plan.newMeetings.size(), 1u) << c.name;
        } else {
            EXPECT_EQ(snapshot->plan.attachToExisting, (std::vector<RecoveryLinkageAttachment>{{0, c.expected}})) << c.name;
        }
    }
}

TEST_F(LinkageSnapshot, NoUnlinkedStatementFetchesNoMeeting) {
    meeting(0, 100);
    // The random id matches no statement, so the stored meeting must not show up as a candidate
    // either.
    const auto snapshot = makeLinkageSnapshot(container, {QUuid::createUuid()});
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->rows.empty());
    EXPECT_TRUE(snapshot->meetingIDs.empty());
    EXPECT_EQ(snapshot->plan, RecoveryLinkagePlan{});
}

}  // namespace
}  // namespace quorix
