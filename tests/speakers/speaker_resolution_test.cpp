/*
 * Checks how a meeting's statements get their speakers from stored voice embeddings: a sure match
 * is assigned, a doubtful one becomes a suggestion, and an unusable embedding leaves the statement
 * alone. Each test adds speakers and statements, saves them, and then asks the library to decide.
 * The setup save also resets the fixture's save counter, so later counts cover the library's own
 * work.
 */
#include "speaker_store_fixture.h"

namespace quorix {
namespace {

using test::axis;
using test::blob;
using test::voiceAt;

class StatementResolution : public test::SpeakerStoreTest {};

TEST_F(StatementResolution, NothingToDecideSavesNothing) {
    auto ada = addSpeaker("Ada", {0.9f, 0.9f}, 1);
    auto meeting = addMeeting();
    // This statement already has its speaker and the next has no embedding, so neither is open to
    // a decision.
    auto given = addStatement(meeting, "Ada", blob(test::query()));
    given->setSpeaker(ada);
    addStatement(meeting, "Speaker 1", std::nullopt);
    save();
    EXPECT_EQ(library().resolveTranscriptSpeakers(*meeting), 0);
    // Lets pending events run before the counter is read, so a save reported late would still
    // show.
    test::settle();
    EXPECT_EQ(saves, 0);
}

TEST_F(StatementResolution, MatchesAndSuggestionsFromStoredEmbeddings) {
    auto ada = addSpeaker("Ada", {0.9f, 0.9f}, 1);
    auto bea = addSpeaker("Bea", {0.6f}, 3);
    auto meeting = addMeeting();
    auto matched = addStatement(meeting, "Speaker 1", blob(voiceAt(0.95f, 20)));
    // The old score and the suggestion of Bea must both be gone once Ada is matched.
    matched->setMatchScore(0.4f);
    matched->setSuggestedSpeakerID(bea->id());
    auto asked = addStatement(meeting, "Speaker 2", blob(voiceAt(0.95f, 21)), AudioSource::microphone, 1.0);
    asked->setMatchScore(0.4f);
    // A full embedding is 256 floats of 4 bytes, 1024 in all; 1020 bytes hold just 255. Such a
    // statement keeps its earlier score and suggestion.
    auto unusable = addStatement(meeting, "Speaker 3", blob(voiceAt(0.95f, 22)).left(1020));
    unusable->setMatchScore(0.4f);
    unusable->setSuggestedSpeakerID(bea->id());
    save();
    // Time moves on so that Ada's last-seen date can equal the clock only if resolving updates it.
    clock->advance(30);

    // The result counts assigned speakers; the statement that merely gets a suggestion is not
    // included.
    EXPECT_EQ(library().resolveTranscriptSpeakers(*meeting), 1);
    EXPECT_EQ(matched->speaker(), ada);
    EXPECT_EQ(matched->speakerLabel(), "Ada");
    EXPECT_FALSE(matched->suggestedSpeakerID());
    EXPECT_FALSE(matched->matchScore());
    EXPECT_EQ(ada->lastSeen(), clock->now());
    EXPECT_FALSE(asked->speaker()) << "1 s of speech never matches";
    EXPECT_FALSE(asked->matchScore());
    EXPECT_EQ(asked->suggestedSpeakerID(), ada->id());
    EXPECT_EQ(unusable->matchScore(), 0.4f);
    EXPECT_EQ(unusable->suggestedSpeakerID(), bea->id());
    EXPECT_EQ(savedCopy<Transcript>(matched->id())->speakerLabel(), "Ada");
    EXPECT_EQ(library().errorMessage(), "");
}

// The assignment stays in memory as an unsaved change and is still counted. The error message
// stays empty, unlike after a failed save of a voice sample.
TEST_F(StatementResolution, AFailedSaveIsOnlyLogged) {
    addSpeaker("Ada", {0.9f, 0.9f}, 1);
    auto meeting = addMeeting();
    auto statement = addStatement(meeting, "Speaker 1", blob(voiceAt(0.95f, 20)));
    save();
    context->failNextSavesForTesting(1, "locked");
    EXPECT_EQ(library().resolveTranscriptSpeakers(*meeting), 1);
    EXPECT_TRUE(logged("Save failed in resolveTranscriptSpeakers: save failed: locked"));
    EXPECT_EQ(library().errorMessage(), "");
    EXPECT_TRUE(context->hasChanges());
    EXPECT_TRUE(statement->speaker());
}

TEST_F(StatementResolution, SuggestionsAreTheQuestionCandidates) {
    auto ada = addSpeaker("Ada", {0.9f, 0.9f}, 1);
    auto bea = addSpeaker("Bea", {0.85f}, 3);
    auto meeting = addMeeting();
    auto sure = addStatement(meeting, "Speaker 1", blob(test::query()), AudioSource::microphone, 5.0);
    auto unsure = addStatement(meeting, "Speaker 1", blob(test::query()), AudioSource::microphone, 1.0);
    auto silent = addStatement(meeting, "Speaker 1", std::nullopt);
    save();
    // Ada leads Bea by 0.05: on 5 s Ada still needs a clear win, so both are asked.
    EXPECT_EQ(library().suggestions(*unsure), (std::vector<std::shared_ptr<Speaker>>{ada, bea}));
    // At 0.99 she would beat both others if she took part, so a result of two shows that
    // candidates come from the cache and not from the store.
    auto clear = addSpeaker("Cy", {0.99f, 0.99f}, 10);
    library().removeFromCache(clear->id());  // not cached: ignored by decisions
    EXPECT_EQ(library().suggestions(*sure).size(), 2u);

    const qsizetype lines = log.lines().size();
    EXPECT_TRUE(library().suggestions(*silent).empty());
    EXPECT_EQ(log.lines().size(), lines) << "no decision, no log line";
}

// With no rival near Ada, the default 5 s statement is matched outright and leaves nothing to ask.
TEST_F(StatementResolution, AnAutomaticMatchHasNoSuggestions) {
    addSpeaker("Ada", {0.9f, 0.9f}, 1);
    auto statement = addStatement(addMeeting(), "Speaker 1", blob(test::query()));
    save();
    EXPECT_TRUE(library().suggestions(*statement).empty());
}

}  // namespace
}  // namespace quorix
