/*
 * Checks how the speaker library goes back over stored statements that have no speaker and assigns
 * those whose voice matches a known one. A test fills the store, saves, calls startBackfill() and
 * lets the event loop run until the finished signal has been counted. It then reads the
 * statements, the number of saves and the log. Saving first matters, because a run selects its
 * statements from the store and decides on them block by block afterwards.
 */
#include "speaker_store_fixture.h"

#include <QTimer>

#include <set>

namespace quorix {
namespace {

using test::axis;
using test::blob;
using test::voiceAt;

class Backfill : public test::SpeakerStoreTest {
protected:
    // The base SetUp comes first because library() is used right after it. Passing saveCounter as
    // the context object ends the connection when that object is destroyed.
    void SetUp() override {
        test::SpeakerStoreTest::SetUp();
        QObject::connect(&library(), &SpeakerIDService::backfillFinished, &saveCounter, [this] { ++finishedRuns; });
    }

    // Statements of one meeting without speaker whose voice matches Ada's closely.
    std::vector<std::shared_ptr<Transcript>> addMatchingStatements(int count) {
        auto meeting = addMeeting("Weekly");
        std::vector<std::shared_ptr<Transcript>> statements;
        // The second argument runs from 100 to 199 and then repeats, so statement 100 gets the
        // same voice as statement 0.
        for (int i = 0; i < count; ++i) statements.push_back(addStatement(meeting, "Speaker 1", blob(voiceAt(0.95f, 100 + i % 100))));
        return statements;
    }

    // Waits for the number of finished signals and for an idle library, since a cancelled run
    // signals its end while the next may still be working.
    bool runToEnd(int runs = 1) { return test::waitUntil([&] { return finishedRuns >= runs && !library().isBackfillRunning(); }); }

    int finishedRuns = 0;
};

TEST_F(Backfill, AnEmptyLibraryDecidesNothing) {
    auto statement = addStatement(addMeeting(), "Speaker 1", blob(test::query()));
    statement->setSuggestedSpeakerID(QUuid::createUuid());
    save();
    // Loaded before the log is measured, so lines written by the loading are not taken for output
    // of the run.
    library().loadSpeakerCache();
    const qsizetype lines = log.lines().size();
    library().startBackfill();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(log.lines().size(), lines) << log.lines().mid(lines).join('\n').toStdString();
    EXPECT_TRUE(savedCopy<Transcript>(statement->id())->suggestedSpeakerID());
}

TEST_F(Backfill, WorksInBlocksOfFiftyOnTheMainThread) {
    auto ada = addSpeaker("Ada", {0.9f, 0.9f}, 1);
    const auto statements = addMatchingStatements(120);
    save();
    // Other main-thread work (a zero timer) gets its turn between blocks.
    std::set<long> seenBetweenBlocks;
    QTimer otherWork;
    QObject::connect(&otherWork, &QTimer::timeout, [&] {
        // Each time the timer gets a turn, the number of statements decided so far is noted.
        // Seeing exactly 50 and 100 shows that control went back to the event loop after the first
        // and the second block.
        seenBetweenBlocks.insert(std::ranges::count_if(statements, [](const auto& s) { return s->speaker() != nullptr; }));
    });
    otherWork.start(0);
    library().startBackfill();
    ASSERT_TRUE(runToEnd());
    otherWork.stop();
    EXPECT_TRUE(seenBetweenBlocks.contains(50) && seenBetweenBlocks.contains(100))
        << "the interface runs after each block";
    EXPECT_EQ(saves, 3) << "blocks of 50, 50 and 20";
    for (const auto& statement : statements) ASSERT_EQ(statement->speaker(), ada);
    EXPECT_EQ(savedCopy<Transcript>(statements.back()->id())->speakerLabel(), "Ada");
    EXPECT_TRUE(logged("Backfilled 120 transcript rows"));
}

TEST_F(Backfill, AtMostFiveThousandStatementsARun) {
    addSpeaker("Ada", {0.9f, 0.9f}, 1);
    const auto statements = addMatchingStatements(5010);
    save();
    library().startBackfill();
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(logged("Backfilled 5000 transcript rows"));
    // 5010 statements less the limit of 5000 leaves 10 without a speaker, and 5000 in blocks of 50
    // makes the 100 saves checked next.
    EXPECT_EQ(std::ranges::count_if(statements, [](const auto& s) { return !s->speaker(); }), 10);
    EXPECT_EQ(saves, 100);
}

TEST_F(Backfill, ASecondStartCancelsTheFirstRun) {
    addSpeaker("Ada", {0.9f, 0.9f}, 1);
    const auto statements = addMatchingStatements(120);
    save();
    library().startBackfill();
    library().startBackfill();
    // Both runs signal their end, the cancelled one included, so two signals are awaited.
    ASSERT_TRUE(runToEnd(2));
    const QStringList closing = speakerLog().filter("Backfilled");
    EXPECT_EQ(closing, QStringList{"Backfilled 120 transcript rows"}) << "only the second run decided anything";
    // The same three saves as for a single run over 120 statements, so the cancelled run saved
    // nothing.
    EXPECT_EQ(saves, 3);
}

TEST_F(Backfill, EachStatementIsDecidedAgainWhenItsBlockComes) {
    auto ada = addSpeaker("Ada", {0.9f, 0.9f}, 1);
    auto bob = addSpeaker("Bob", {}, 5);
    auto meeting = addMeeting();
    auto takenMeanwhile = addStatement(meeting, "Speaker 1", blob(voiceAt(0.95f, 20)));
    // 1020 bytes make 255 floats, one fewer than a voice of 256 needs. The score set next must
    // survive, as the run may not touch this row.
    auto shortVector = addStatement(meeting, "Speaker 1", blob(voiceAt(0.95f, 21)).left(1020));
    shortVector->setMatchScore(0.5f);
    // This voice matches neither speaker, so the suggestion and score from an earlier decision
    // have to be cleared.
    auto nobody = addStatement(meeting, "Speaker 2", blob(axis(22)));
    nobody->setSuggestedSpeakerID(bob->id());
    nobody->setMatchScore(0.3f);
    auto matched = addStatement(meeting, "Speaker 1", blob(voiceAt(0.95f, 23)));
    matched->setSuggestedSpeakerID(bob->id());
    matched->setMatchScore(0.9f);
    save();
    // Given a speaker after the store was read for the selection (the attribution pass, say).
    takenMeanwhile->setSpeaker(bob);
    // Moves time on, so that a lastSeen from before the run cannot pass for one set by it.
    clock->advance(60);
    library().startBackfill();
    ASSERT_TRUE(runToEnd());

    EXPECT_EQ(takenMeanwhile->speaker(), bob);
    EXPECT_EQ(shortVector->matchScore(), 0.5f) << "an unusable embedding is left alone";
    EXPECT_FALSE(nobody->suggestedSpeakerID());
    EXPECT_FALSE(nobody->matchScore());
    EXPECT_EQ(matched->speaker(), ada);
    EXPECT_FALSE(matched->suggestedSpeakerID());
    EXPECT_FALSE(matched->matchScore());
    EXPECT_EQ(ada->lastSeen(), clock->now());
    EXPECT_TRUE(logged("Backfilled 1 transcript rows"));
}

TEST_F(Backfill, OnSystemAudioTheUserIsNeverChosen) {
    // Ada and the user score the same for every voice of these statements.
    auto ada = addSpeaker("Ada", {0.9f, 0.9f}, 1);
    addSpeaker("Me", {0.9f, 0.9f}, 3, true);
    auto meeting = addMeeting();
    auto remote = addStatement(meeting, "Remote Speaker 1", blob(voiceAt(0.95f, 23)), AudioSource::systemAudio);
    auto unknownSource = addStatement(meeting, "Speaker 3", blob(voiceAt(0.95f, 24)));
    // Replaces the source with a raw value that names neither the microphone nor the system audio.
    unknownSource->setAudioSourceRaw("bluetooth");
    save();
    library().startBackfill();
    ASSERT_TRUE(runToEnd());
    EXPECT_FALSE(remote->speaker()) << "the user's closeness vetoes the match";
    EXPECT_EQ(remote->suggestedSpeakerID(), ada->id());
    EXPECT_FALSE(unknownSource->speaker()) << "decided as microphone speech, where Ada and the user tie";
    EXPECT_FALSE(unknownSource->suggestedSpeakerID());
    EXPECT_FALSE(logged("Backfilled"));
}

TEST_F(Backfill, AFailedSaveEndsTheRunWithItsChangesPending) {
    auto ada = addSpeaker("Ada", {0.9f, 0.9f}, 1);
    const auto statements = addMatchingStatements(120);
    save();
    // Only the first save fails. The first block of 50 already has its speaker in memory by then
    // and keeps it unsaved, and the other 70 statements are never reached.
    context->failNextSavesForTesting(1, "disk full");
    library().startBackfill();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(library().errorMessage(), "Failed to save speaker backfill: save failed: disk full");
    EXPECT_TRUE(logged("Save failed in resolveAllUnidentifiedTranscripts: save failed: disk full"));
    EXPECT_EQ(std::ranges::count_if(statements, [&](const auto& s) { return s->speaker() == ada; }), 50);
    EXPECT_TRUE(context->hasChanges());
    EXPECT_FALSE(logged("Backfilled"));
}

TEST_F(Backfill, AFailedSelectionIsReported) {
    addSpeaker("Ada", {0.9f, 0.9f}, 1);
    addMatchingStatements(3);
    save();
    library().loadSpeakerCache();
    // With the table renamed, the selection of statements fails, while the speakers were already
    // loaded above.
    execute("ALTER TABLE \"Transcript\" RENAME TO \"TranscriptHidden\"");
    library().startBackfill();
    ASSERT_TRUE(runToEnd());
    // The table gets its name back before the checks, so whatever uses the store afterwards finds
    // it again.
    execute("ALTER TABLE \"TranscriptHidden\" RENAME TO \"Transcript\"");
    EXPECT_TRUE(library().errorMessage().startsWith("Failed to load unidentified transcripts: fetch failed"))
        << library().errorMessage().toStdString();
    EXPECT_TRUE(logged("Fetch failed in resolveAllUnidentifiedTranscripts: fetch failed"));
}

}  // namespace
}  // namespace quorix
