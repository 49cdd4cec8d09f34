/*
 * Checks how the consolidation service folds meeting fragments in a time range into the earliest
 * one, either because they share a calendar event or because they share a title and follow
 * closely. A table of fragment lists is stored one after another, consolidated, and compared with
 * the rows left, the targets summarised again and the service's record of its last run. The other
 * tests follow transcripts through a merge and make the fetch or the save fail. They share one
 * context, so changes left pending by a failed save are written by the next successful one.
 */
#include "meetings/meeting_consolidation_service.h"

#include "meeting_test_support.h"

#include <QSignalSpy>

namespace quorix {
namespace {

// A time of the test day.
QDateTime clockTime(int hour, int minute, int second = 0) {
    // The date is fixed and in UTC, so the gaps between fragments do not depend on the day or time
    // zone of the machine.
    return QDateTime(QDate(2026, 3, 2), QTime(hour, minute, second), Qt::UTC);
}

// Describes one meeting to store. Without an end it is stored as still recording, and without an
// event id it can join others by title alone.
struct Fragment {
    QString title;
    QDateTime start;
    std::optional<QDateTime> end;
    std::optional<QString> eventID = std::nullopt;
};

// The index sets refer to positions in `fragments`, so reordering the fragments of a case means
// renumbering both sets.
struct ConsolidationCase {
    std::string name;
    std::vector<Fragment> fragments;
    int expectedAbsorbed;
    std::set<int> survivors;   // indices of the fragments still stored afterwards
    std::set<int> summarised;  // indices of the targets summarised again
    // The default range covers the whole test day. Both bounds stand last so that a case can leave
    // them out, and `to` itself is outside the range.
    QDateTime from = clockTime(0, 0);
    QDateTime to = clockTime(0, 0).addDays(1);
};

// Distances within one event run from start to start: 9:00 to 14:59 is 5 h 59 min and merges, 9:00
// to 15:01 does not. They are taken from the meeting before, so starts at 9:00, 12:00 and 17:30
// all join, although the last is 8 h 30 min after the first. By title the gap runs from end to
// start: 10:00 to 10:15 merges, one second more does not.
std::vector<ConsolidationCase> consolidationCases() {
    const auto t = [](int hour, int minute, int second = 0) { return clockTime(hour, minute, second); };
    // The "Weekly" case needs both passes in order. The event pass folds fragment 2 into 1, then
    // the title pass folds 1, starting at 9:00, into 0, which ended at 8:55. That makes two
    // absorbed, and only fragment 0 is left to summarise.
    return {
        {"nothing finished in the range",
         {{"Budget", t(9, 0), std::nullopt}, {"Budget", t(9, 5), std::nullopt}},
         0, {0, 1}, {}},
        {"start at `from` counts, start at `to` and before `from` do not",
         {{"Conversation", t(8, 59), t(9, 1), "e1"},
          {"Conversation", t(9, 0), t(9, 10), "e1"},
          {"Conversation", t(11, 0), t(11, 10), "e1"},
          {"Conversation", t(12, 0), t(12, 10), "e1"}},
         1, {0, 1, 3}, {1}, t(9, 0), t(12, 0)},
        {"one event, 5 h 59 min apart: merged",
         {{"Conversation", t(9, 0), t(9, 30), "e1"}, {"Conversation", t(14, 59), t(15, 10), "e1"}},
         1, {0}, {0}},
        {"one event, 6 h 1 min apart: apart",
         {{"Conversation", t(9, 0), t(9, 30), "e1"}, {"Conversation", t(15, 1), t(15, 10), "e1"}},
         0, {0, 1}, {}},
        {"one event, gaps measured from the meeting before",
         {{"Conversation", t(9, 0), t(9, 30), "e1"},
          {"Conversation", t(12, 0), t(12, 30), "e1"},
          {"Conversation", t(17, 30), t(18, 0), "e1"}},
         2, {0}, {0}},
        {"same title 15 min after the end: merged",
         {{"Budget", t(9, 30), t(10, 0)}, {"Budget", t(10, 15), t(10, 30)}}, 1, {0}, {0}},
        {"same title one second later: apart",
         {{"Budget", t(9, 30), t(10, 0)}, {"Budget", t(10, 15, 1), t(10, 30)}}, 0, {0, 1}, {}},
        {"same title overlapping: apart",
         {{"Budget", t(9, 30), t(10, 0)}, {"Budget", t(9, 59), t(10, 30)}}, 0, {0, 1}, {}},
        {"titles differing in case: apart",
         {{"Budget", t(9, 30), t(10, 0)}, {"budget", t(10, 1), t(10, 30)}}, 0, {0, 1}, {}},
        {"generic titles never join by title",
         {{"Conversation", t(9, 0), t(9, 10)}, {"Conversation", t(9, 11), t(9, 20)},
          {"Ann Conversation", t(10, 0), t(10, 10)}, {"Ann Conversation", t(10, 11), t(10, 20)}},
         0, {0, 1, 2, 3}, {}},
        {"generic titles sharing an event join",
         {{"Ann Conversation", t(9, 0), t(9, 10), "e1"}, {"Ann Conversation", t(9, 11), t(9, 20), "e1"}},
         1, {0}, {0}},
        {"a generic meeting between two fragments keeps them apart",
         {{"Budget", t(9, 0), t(9, 10)}, {"Conversation", t(9, 12), t(9, 13)}, {"Budget", t(9, 15), t(9, 20)}},
         0, {0, 1, 2}, {}},
        {"same title, different events: apart",
         {{"Budget", t(9, 0), t(9, 10), "e1"}, {"Budget", t(9, 15), t(9, 20), "e2"}}, 0, {0, 1}, {}},
        {"same title, one event and none: merged",
         {{"Budget", t(9, 0), t(9, 10), "e1"}, {"Budget", t(9, 15), t(9, 20)}}, 1, {0}, {0}},
        {"an empty event id counts as an event",
         {{"Conversation", t(9, 0), t(9, 10), ""}, {"Conversation", t(11, 0), t(11, 10), ""}}, 1, {0}, {0}},
        {"a first-pass target absorbed by the second pass is not summarised",
         {{"Weekly", t(8, 30), t(8, 55)}, {"Weekly", t(9, 0), t(9, 30), "e1"}, {"Weekly", t(9, 40), t(10, 0), "e1"}},
         2, {0}, {0}},
        {"a meeting still recording is neither target nor source",
         {{"Budget", t(9, 0), t(9, 10)}, {"Budget", t(9, 15), std::nullopt}}, 0, {0, 1}, {}},
    };
}

class Consolidation : public test::MeetingStoreTest {
protected:
    void SetUp() override {
        test::MeetingStoreTest::SetUp();
        // The `service` member is already constructed at this point, so the fake reaches it
        // through a later lookup in the shared bindings.
        MeetingBindings::shared().summarizer = summarizer;
    }

    // Returns the meetings in the order of the fragments, which lets a case name them by index.
    // One save at the end writes them together.
    std::vector<std::shared_ptr<Meeting>> store(const std::vector<Fragment>& fragments) {
        std::vector<std::shared_ptr<Meeting>> meetings;
        for (const auto& f : fragments) {
            auto m = Meeting::create(f.title, f.start, MeetingType::conversation, f.eventID);
            m->setEndTime(f.end);
            // The status follows the end time, so a fragment without an end looks like a meeting
            // in progress in both fields.
            m->setProcessingStatusRaw(f.end ? "ready" : "recording");
            context->insert(m);
            meetings.push_back(m);
        }
        save();
        return meetings;
    }

    // Reads saved rows, not the pending changes of the context. After a failed merge it therefore
    // still reports the sources that the context has already deleted.
    std::set<QUuid> storedMeetingIDs() {
        std::set<QUuid> ids;
        for (const auto& m : saved<Meeting>()) ids.insert(m->id());
        return ids;
    }

    std::shared_ptr<test::FakeSummarizer> summarizer = std::make_shared<test::FakeSummarizer>();
    MeetingConsolidationService service;
};

TEST_F(Consolidation, FragmentsAreFoldedAsTheRulesSay) {
    for (const auto& c : consolidationCases()) {
        SCOPED_TRACE(c.name);
        // The rows come from a separate read, so each is looked up by id to remove the context's
        // own object.
        for (const auto& m : saved<Meeting>()) context->remove(context->model<Meeting>(m->id()));
        save();
        // The fake is shared by all cases, and ids left from an earlier case would count against
        // this one.
        summarizer->summarized.clear();
        // Moving the clock gives the run a time of its own; a `lastRunDate` left over from the
        // previous case would not equal it.
        clock->advance(60);

        const auto meetings = store(c.fragments);
        EXPECT_EQ(service.consolidate(c.from, c.to, context), c.expectedAbsorbed);
        test::settle();

        std::set<QUuid> survivors;
        for (int i : c.survivors) survivors.insert(meetings[static_cast<size_t>(i)]->id());
        EXPECT_EQ(storedMeetingIDs(), survivors);
        std::set<QUuid> summarised;
        for (int i : c.summarised) summarised.insert(meetings[static_cast<size_t>(i)]->id());
        EXPECT_EQ(std::set<QUuid>(summarizer->summarized.begin(), summarizer->summarized.end()), summarised);
        // The set comparison above hides repeats. Comparing the sizes catches a target that was
        // summarised twice.
        EXPECT_EQ(summarizer->summarized.size(), summarised.size());
        EXPECT_EQ(service.lastRunDate(), clock->now());
        EXPECT_EQ(service.lastRunMergeCount(), c.expectedAbsorbed);
    }
}

// The gaps are 9:10 to 9:20 and 9:30 to 9:40, ten minutes each. The third fragment starts 30
// minutes after the first one ended, so it joins only because the gap is taken from the fragment
// before it.
TEST_F(Consolidation, ThreeFragmentsBecomeOneMeetingWithAllStatements) {
    const auto meetings = store({{"Budget", clockTime(9, 0), clockTime(9, 10)},
                                 {"Budget", clockTime(9, 20), clockTime(9, 30)},
                                 {"Budget", clockTime(9, 40), clockTime(9, 50)}});
    // The ids are noted before the run because two of the three owning meetings are gone
    // afterwards.
    std::set<QUuid> statementIDs;
    for (const auto& m : meetings) {
        auto t = Transcript::create("words", m->startTime(), m->startTime().addSecs(5), AudioSource::microphone);
        context->insert(t);
        t->setMeeting(m);
        statementIDs.insert(t->id());
    }
    save();
    test::MeetingLog log;
    EXPECT_EQ(service.consolidate(clockTime(0, 0), clockTime(23, 0), context), 2);
    test::settle();

    const auto rows = saved<Meeting>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->id(), meetings[0]->id());
    EXPECT_EQ(rows.front()->startTime(), clockTime(9, 0));
    // The target keeps its own start and takes over the end of the last fragment absorbed.
    EXPECT_EQ(rows.front()->endTime(), clockTime(9, 50));
    std::set<QUuid> moved;
    for (const auto& t : rows.front()->transcripts()) moved.insert(t->id());
    EXPECT_EQ(moved, statementIDs);
    EXPECT_EQ(summarizer->summarized, std::vector<QUuid>{meetings[0]->id()});
    EXPECT_TRUE(log.contains("Consolidated 2 fragments into 1 meetings"));
}

TEST_F(Consolidation, AFailedFetchSetsTheMessageWhichALaterRunKeeps) {
    store({{"Budget", clockTime(9, 0), clockTime(9, 10)}, {"Budget", clockTime(9, 15), clockTime(9, 20)}});
    QSignalSpy messages(&service, &MeetingConsolidationService::errorMessageChanged);
    // With the table renamed the fetch itself fails, before there is anything to merge.
    execute("ALTER TABLE \"Meeting\" RENAME TO \"MeetingHidden\"");
    EXPECT_EQ(service.consolidate(clockTime(0, 0), clockTime(23, 0), context), 0);
    EXPECT_TRUE(service.errorMessage().startsWith("Consolidation fetch failed: "));
    EXPECT_EQ(messages.count(), 1);
    // A failed fetch does not count as a run, so the date stays unset.
    EXPECT_FALSE(service.lastRunDate().isValid());

    execute("ALTER TABLE \"MeetingHidden\" RENAME TO \"Meeting\"");
    EXPECT_EQ(service.consolidate(clockTime(0, 0), clockTime(23, 0), context), 1);
    // A successful run does not clear the message; a caller cannot read it as the state of the
    // latest run.
    EXPECT_TRUE(service.errorMessage().startsWith("Consolidation fetch failed: "));
    EXPECT_TRUE(service.lastRunDate().isValid());
}

TEST_F(Consolidation, AFailedMergeAbsorbsNothingAndLeavesItsChangesPending) {
    const auto meetings = store({{"Budget", clockTime(9, 0), clockTime(9, 10), "e1"},
                                 {"Budget", clockTime(9, 15), clockTime(9, 20), "e1"}});
    // One failure is enough for the event merge. The pair also fits the title rule, with 9:10 to
    // 9:15 between them, so the expected count of 0 shows as well that the title pass does not
    // merge them afterwards.
    context->failNextSavesForTesting(1, "disk full");
    test::MeetingLog log;
    EXPECT_EQ(service.consolidate(clockTime(0, 0), clockTime(23, 0), context), 0);
    test::settle();
    EXPECT_TRUE(summarizer->summarized.empty());
    EXPECT_EQ(service.lastRunMergeCount(), 0);
    EXPECT_TRUE(log.contains("Merge save failed: "));
    EXPECT_EQ(storedMeetingIDs().size(), 2u);

    // The next successful save in that context writes the merge.
    save();
    EXPECT_EQ(storedMeetingIDs(), std::set<QUuid>{meetings[0]->id()});
}

// A calendar-event merge whose save fails has already deleted its sources in the context; the
// same-title pass must not fold further fragments into such a meeting, or their statements would
// go with it at the next save.
TEST_F(Consolidation, AFailedMergeLeavesNoStatementInADeletedMeeting) {
    // The first two share an event, and the third starts five minutes after the second ends, which
    // makes it a candidate for the title pass once the event merge has failed.
    const auto meetings = store({{"Weekly", clockTime(9, 0), clockTime(9, 30), "e1"},
                                 {"Weekly", clockTime(9, 40), clockTime(10, 0), "e1"},
                                 {"Weekly", clockTime(10, 5), clockTime(10, 30)}});
    std::vector<std::shared_ptr<Transcript>> statements;
    for (const auto& m : meetings) {
        auto t = Transcript::create("words", m->startTime(), m->startTime().addSecs(3), AudioSource::microphone);
        context->insert(t);
        t->setMeeting(m);
        statements.push_back(t);
    }
    save();

    context->failNextSavesForTesting(1, "disk full");
    service.consolidate(clockTime(0, 0), clockTime(23, 0), context);
    test::settle();
    // This save succeeds and writes whatever the failed merge left pending, including its
    // deletions. Damage to the statements would show only from here on.
    save();

    const auto stored = saved<Transcript>();
    // Equal counts show that no statement was deleted along with a source meeting; the loop then
    // checks that each one belongs to a meeting that is still stored.
    ASSERT_EQ(stored.size(), statements.size());
    const std::set<QUuid> survivors = storedMeetingIDs();
    for (const auto& t : stored) {
        ASSERT_TRUE(t->meeting()) << "a statement lost its meeting";
        EXPECT_TRUE(survivors.contains(t->meeting()->id()));
    }
}

}  // namespace
}  // namespace quorix
