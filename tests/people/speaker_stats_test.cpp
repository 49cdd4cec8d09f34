/*
 * Exercises the per-speaker statistics in two layers: the bounded list of recent statements on its
 * own, and the full computation over a store. The list test offers ids with start times and
 * compares the kept ids, in order, with a table of positions. The store tests build speakers,
 * meetings and statements through the fixture's context, save them, and then compute from the
 * container. The last test covers the two ways of getting no result, a cancelled run and a broken
 * store, which callers tell apart by the error's cancelled flag.
 */
#include "people/speaker_stats_loader.h"

#include "speakers/speaker_store_fixture.h"

namespace quorix {
namespace {

using test::baseTime;

TEST(RecentCandidates, KeepsTheTenNewestStablyNewestFirst) {
    struct Case {
        const char* name;
        std::vector<int> offeredMinutes;  // start minute of each offered statement, in walk order
        std::vector<int> keptPositions;   // positions (in walk order) of what is kept, newest first
    };
    const std::vector<Case> cases = {
        {"fewer than ten, out of order", {3, 1, 2}, {0, 2, 1}},
        {"twelve: the ten latest", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2}},
        // The 10th and 11th newest start together: the one met first stays.
        {"a tie at the boundary", {5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
        {"a tie inside the list", {1, 1, 1}, {0, 1, 2}},
        {"older than a full list is dropped", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 2}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
    };
    // The ids are random, so the table speaks of positions instead. For {3, 1, 2} the newest is
    // minute 3 at position 0, then minute 2 at position 2, then minute 1 at position 1, which
    // gives {0, 2, 1}.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QUuid> ids;
        RecentCandidates recent;
        for (const int minute : c.offeredMinutes) {
            ids.push_back(QUuid::createUuid());
            recent.offer(ids.back(), baseTime().addSecs(minute * 60).toMSecsSinceEpoch());
        }
        std::vector<QUuid> expected;
        for (const int position : c.keptPositions) expected.push_back(ids[static_cast<size_t>(position)]);
        std::vector<QUuid> kept;
        for (const auto& pair : recent.pairs()) kept.push_back(pair.first);
        EXPECT_EQ(kept, expected);
    }
}

class SpeakerStatsComputation : public test::SpeakerStoreTest {
protected:
    // Inserts a statement of five seconds that starts `minute` minutes after the base time. A null
    // speaker or meeting leaves that relation unset, which is how the tests make statements that
    // belong to no one or to no meeting. The caller still has to save.
    std::shared_ptr<Transcript> statementOf(const std::shared_ptr<Speaker>& speaker,
                                            const std::shared_ptr<Meeting>& meeting, int minute,
                                            const QString& text = QStringLiteral("words")) {
        auto statement = Transcript::create(text, baseTime().addSecs(minute * 60),
                                            baseTime().addSecs(minute * 60 + 5), AudioSource::microphone);
        context->insert(statement);
        if (meeting) statement->setMeeting(meeting);
        if (speaker) statement->setSpeaker(speaker);
        return statement;
    }

    // Passes no cancellation. A failure is recorded with its description and then becomes an empty
    // result, so a test that expects emptiness still fails when the computation itself broke.
    SpeakerStatsByID compute() {
        const auto result = SpeakerStatsLoader::computeStats(*container, nullptr);
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description.toStdString());
        return result ? *result : SpeakerStatsByID{};
    }
};

TEST_F(SpeakerStatsComputation, CountsMeetingsAndStatementsPerSpeaker) {
    EXPECT_TRUE(compute().isEmpty());  // an empty store

    auto ada = Speaker::create(QStringLiteral("Ada"), false);
    auto idle = Speaker::create(QStringLiteral("Idle"), false);
    context->insert(ada);
    context->insert(idle);
    const std::vector<std::shared_ptr<Meeting>> meetings = {addMeeting(), addMeeting(), addMeeting()};
    // i % 3 deals the 25 statements out as 9, 8 and 8, so each meeting must be counted once
    // however many statements it holds. The two without a meeting below raise the statement count
    // to 27 and leave the meeting count at 3.
    for (int i = 0; i < 25; ++i) statementOf(ada, meetings[static_cast<size_t>(i % 3)], i);
    statementOf(ada, nullptr, 30);
    statementOf(ada, nullptr, 31);
    statementOf(nullptr, meetings[0], 40);  // no speaker: counts nowhere
    save();

    const SpeakerStatsByID stats = compute();
    EXPECT_EQ(stats.size(), 1);  // a speaker without statements has no entry
    ASSERT_TRUE(stats.contains(ada->id()));
    EXPECT_EQ(stats[ada->id()].transcriptCount, 27);
    EXPECT_EQ(stats[ada->id()].meetingCount, 3);
    EXPECT_FALSE(stats.contains(idle->id()));
}

TEST_F(SpeakerStatsComputation, RecentHoldsTheTenLatestWithTheirTexts) {
    auto ada = Speaker::create(QStringLiteral("Ada"), false);
    context->insert(ada);
    auto meeting = addMeeting();
    // Minutes 0 to 11 give two statements more than the list holds, so "statement 0" and
    // "statement 1" must drop out.
    for (int i = 0; i < 12; ++i) statementOf(ada, meeting, i, QStringLiteral("statement %1").arg(i));
    save();

    const SpeakerStatsByID stats = compute();
    QStringList texts;
    for (const RecentSpeakerTranscript& recent : stats[ada->id()].recent) texts << recent.text;
    EXPECT_EQ(texts, (QStringList{"statement 11", "statement 10", "statement 9", "statement 8", "statement 7",
                                  "statement 6", "statement 5", "statement 4", "statement 3", "statement 2"}));
    EXPECT_EQ(stats[ada->id()].recent.front().startTime, baseTime().addSecs(11 * 60));
}

TEST_F(SpeakerStatsComputation, CancellationAndStoreFailuresGiveNoResult) {
    auto ada = Speaker::create(QStringLiteral("Ada"), false);
    context->insert(ada);
    statementOf(ada, addMeeting(), 1);
    save();

    // Cancelled before the call, so the outcome does not depend on timing.
    auto cancelled = std::make_shared<Cancellation>();
    cancelled->cancel();
    const auto stopped = SpeakerStatsLoader::computeStats(*container, cancelled);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().cancelled);

    // With its table renamed, the store can no longer answer the query. This gives a real store
    // error, which must carry a description and must not look like a cancellation.
    execute("ALTER TABLE \"Transcript\" RENAME TO \"TranscriptAway\"");
    const auto failed = SpeakerStatsLoader::computeStats(*container, nullptr);
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().cancelled);
    EXPECT_FALSE(failed.error().description.isEmpty());
    // Puts the name back so that the store has its expected schema again when the test ends.
    execute("ALTER TABLE \"TranscriptAway\" RENAME TO \"Transcript\"");
}

}  // namespace
}  // namespace quorix
