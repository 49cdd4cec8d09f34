/*
 * Checks recognition from audio to stored label: generated speech goes through the voice embedder,
 * the embeddings are stored on statements of two meetings, and hand tags in the first meeting must
 * name the second through the backfill. Success depends on real embeddings being close for one
 * voice and apart for different ones, not on hand-made vectors.
 */
#include "engine/diarization/voice_embedder.h"
#include "support/conversation_generator.h"

#include "speaker_store_fixture.h"

namespace quorix {
namespace {

using test::ConversationVoice;

class VoicesAcrossMeetings : public test::SpeakerStoreTest {
protected:
    std::shared_ptr<Transcript> statementOf(const std::shared_ptr<Meeting>& meeting, const ConversationVoice& voice,
                                            std::size_t firstSentence, const QString& label) {
        // A function that returns a value cannot use ASSERT, so a failed embedding is recorded and
        // an empty vector stored instead. The 10.0 here and the statement's duration below must
        // agree.
        const auto embedding = embedder.embed(test::speechOf(voice, firstSentence, 10.0));
        EXPECT_TRUE(embedding.has_value()) << voice.voice;
        return addStatement(meeting, label, test::blob(embedding.value_or(std::vector<float>{})),
                            AudioSource::microphone, 10.0);
    }

    VoiceEmbedder embedder;
};

// Two 10-s enrolment clips of each of two voices, tagged by hand in one meeting, name the same
// voices' statements of a second meeting through the backfill; a third voice stays unnamed.
TEST_F(VoicesAcrossMeetings, TaggedVoicesAreRecognisedInAnotherMeeting) {
    const auto& voices = test::conversationVoices();
    const ConversationVoice& ada = voices[0];
    const ConversationVoice& bea = voices[1];
    const ConversationVoice& stranger = voices[2];

    auto first = addMeeting("Conversation");
    // Starting sentences 0, 4 and 8 give each voice different speech per clip, so a match cannot
    // rest on identical audio.
    auto ada1 = statementOf(first, ada, 0, "Speaker 1");
    auto ada2 = statementOf(first, ada, 4, "Speaker 1");
    auto bea1 = statementOf(first, bea, 0, "Speaker 2");
    auto bea2 = statementOf(first, bea, 4, "Speaker 2");
    auto second = addMeeting("Conversation");
    auto adaLater = statementOf(second, ada, 8, "Speaker 1");
    auto beaLater = statementOf(second, bea, 8, "Speaker 2");
    auto strangerLater = statementOf(second, stranger, 8, "Speaker 3");
    save();

    int finished = 0;
    QObject::connect(&library(), &SpeakerIDService::backfillFinished, &saveCounter, [&] { ++finished; });
    // Each voice is tagged twice because a speaker with one sample never qualifies for a match.
    for (const auto& [statement, name] : {std::pair{ada1, "Ada"}, {ada2, "Ada"}, {bea1, "Bea"}, {bea2, "Bea"}}) {
        // Cleared before each tag so that a message found afterwards belongs to this one.
        library().setErrorMessage({});
        library().tagSpeaker(name, std::nullopt, statement->id());
        ASSERT_EQ(library().errorMessage(), "") << name;
    }
    // Four tags must give four finished runs; reading earlier could catch the second meeting half
    // named.
    ASSERT_TRUE(test::waitUntil([&] { return finished == 4 && !library().isBackfillRunning(); }));

    // Two, not four: the second tag of each name reuses the speaker made by the first.
    ASSERT_EQ(saved<Speaker>().size(), 2u);
    EXPECT_EQ(savedCopy<Transcript>(adaLater->id())->speakerLabel(), "Ada");
    EXPECT_EQ(savedCopy<Transcript>(beaLater->id())->speakerLabel(), "Bea");
    const auto unnamed = savedCopy<Transcript>(strangerLater->id());
    EXPECT_FALSE(unnamed->speaker());
    EXPECT_EQ(unnamed->speakerLabel(), "Speaker 3");
    EXPECT_EQ(first->title(), "Ada and Bea Conversation");
}

}  // namespace
}  // namespace quorix
