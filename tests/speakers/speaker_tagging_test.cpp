/*
 * Runs hand tagging of transcript statements against a store set up by the fixture. Tests build
 * speakers, meetings and statements, call save(), and then call tagSpeaker or createSpeaker. They
 * compare the live objects, the stored copies read through saved and savedCopy, the service's
 * error text and the log. A tag can also start an asynchronous backfill over the whole store, so
 * tests that depend on it call watchBackfill() before tagging and afterwards wait for the run or
 * check that none began.
 */
#include "core/error_reporter.h"

#include "speaker_store_fixture.h"
#include "support/error_report_capture.h"

namespace quorix {
namespace {

using test::axis;
using test::blob;
using test::voiceAt;

class ManualTagging : public test::SpeakerStoreTest {
protected:
    // A run may end before the test looks, so a finished run counts as well as a running one.
    // Finished runs are seen only if watchBackfill() was called before the tag.
    bool backfillStarted() {
        return library().isBackfillRunning() || finishedRuns > 0;
    }
    void watchBackfill() {
        // Using saveCounter as context object ends the connection when it is destroyed. Connect
        // once per test: a second call would count each run twice.
        QObject::connect(&library(), &SpeakerIDService::backfillFinished, &saveCounter, [this] { ++finishedRuns; });
    }
    int finishedRuns = 0;
};

// The typed name differs from the stored one in case, accent, outer spaces and a trailing newline.
// All are ignored for the lookup, and the label takes the stored spelling, not the typed one.
TEST_F(ManualTagging, ATypedNameFindsTheStoredSpeakerIgnoringCaseAccentsAndSpaces) {
    auto renee = addSpeaker("Renee Dupont", {}, 1);
    auto meeting = addMeeting("Team sync");
    auto statement = addStatement(meeting, "Speaker 1", blob(axis(40)));
    save();
    library().tagSpeaker("  renée dupont \n", std::nullopt, statement->id());
    EXPECT_EQ(library().errorMessage(), "");
    EXPECT_EQ(statement->speaker(), renee);
    EXPECT_EQ(statement->speakerLabel(), "Renee Dupont");
    EXPECT_EQ(saved<Speaker>().size(), 1u) << "no second speaker";
    // The checks above look at the live object; this one fails if the label never reached the
    // store.
    EXPECT_EQ(savedCopy<Transcript>(statement->id())->speakerLabel(), "Renee Dupont");
    EXPECT_EQ(renee->sampleCount(), 1) << "the statement's stored embedding became a sample";
    EXPECT_EQ(meeting->title(), "Team sync") << "a title that is not generic stays";
}

// Both names equal "Ada" once case is ignored, so the last-seen date breaks the tie: base time
// wins over one day earlier. The statement has no embedding, so its voice cannot influence the
// choice.
TEST_F(ManualTagging, NamesDifferingOnlyByCaseGoToTheOneSeenLast) {
    auto earlier = addSpeaker("ada", {}, 1);
    earlier->setLastSeen(test::baseTime().addDays(-1));
    auto later = addSpeaker("ADA", {}, 2);
    later->setLastSeen(test::baseTime());
    auto statement = addStatement(addMeeting(), "Unknown", std::nullopt);
    save();
    library().tagSpeaker("Ada", std::nullopt, statement->id());
    EXPECT_EQ(statement->speaker(), later);
}

TEST_F(ManualTagging, TheUsersOwnSpeakerCannotTakeSystemAudio) {
    auto me = addSpeaker("Me", {}, 1, true);
    auto remote = addStatement(addMeeting(), "Remote Speaker 1", blob(axis(40)), AudioSource::systemAudio);
    auto local = addStatement(addMeeting(), "Speaker 1", blob(axis(41)));
    save();
    // Connected before the refused call, so that a run which starts and ends early would still be
    // counted.
    watchBackfill();
    library().tagSpeaker("me", std::nullopt, remote->id());
    EXPECT_EQ(library().errorMessage(),
              "System audio comes from another device. Choose someone other than your profile.");
    EXPECT_FALSE(remote->speaker());
    EXPECT_EQ(remote->speakerLabel(), "Remote Speaker 1");
    // The refusal comes before any edit. A change left pending here would be written by the next
    // unrelated save.
    EXPECT_FALSE(context->hasChanges());
    // Lets queued work run first; otherwise zero saves could just mean that a scheduled save had
    // not happened yet.
    test::settle();
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(backfillStarted());

    // The same profile is accepted for a statement that is not system audio, and the successful
    // tag clears the error left by the refused one.
    library().tagSpeaker("Me", std::nullopt, local->id());
    EXPECT_EQ(library().errorMessage(), "");
    EXPECT_EQ(local->speaker(), me);
}

TEST_F(ManualTagging, AnUnknownStatementChangesNothing) {
    addSpeaker("Ada", {}, 1);
    save();
    watchBackfill();
    // A successful tag clears the error text and a refused one replaces it. The preset message
    // surviving shows that an unknown id leads to neither.
    library().setErrorMessage("earlier failure");
    // The count is taken just before the call, so even one new log line would show up.
    const qsizetype lines = log.lines().size();
    library().tagSpeaker("Ada", axis(3), QUuid::createUuid());
    EXPECT_EQ(library().errorMessage(), "earlier failure");
    EXPECT_EQ(log.lines().size(), lines);
    test::settle();
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(backfillStarted());
}

// The label rule hands over statements of the same meeting that share label, source and embedding
// bytes with the tagged one. A speaker already set on such a statement is overwritten.
TEST_F(ManualTagging, TheLabelRuleTakesTheClusterOfIdenticalBytesOnTheSameSource) {
    const QByteArray cluster = blob(voiceAt(0.3f, 60, 50));
    auto meeting = addMeeting("Conversation");
    auto bob = addSpeaker("Bob", {}, 1);
    auto tagged = addStatement(meeting, "Speaker 2", cluster);
    std::vector<std::shared_ptr<Transcript>> sameCluster;
    for (int i = 0; i < 4; ++i) sameCluster.push_back(addStatement(meeting, "Speaker 2", cluster));
    sameCluster[3]->setSpeaker(bob);  // its current speaker is not consulted
    // Each of the next three statements breaks exactly one condition: the source, the embedding
    // bytes, then the label. A rule that forgot a condition would give one of them to Grace.
    auto otherSource = addStatement(meeting, "Speaker 2", cluster, AudioSource::systemAudio);
    auto otherBytes = addStatement(meeting, "Speaker 2", blob(voiceAt(0.3f, 61, 50)));
    auto otherLabel = addStatement(meeting, "Speaker 3", cluster);
    save();

    library().tagSpeaker("Grace", std::nullopt, tagged->id());
    EXPECT_EQ(library().errorMessage(), "");
    auto grace = tagged->speaker();
    ASSERT_TRUE(grace);
    EXPECT_EQ(grace->name(), "Grace");
    for (const auto& statement : sameCluster) {
        EXPECT_EQ(statement->speaker(), grace);
        EXPECT_EQ(statement->speakerLabel(), "Grace");
    }
    for (const auto& statement : {otherSource, otherBytes, otherLabel}) {
        EXPECT_NE(statement->speaker(), grace) << statement->speakerLabel().toStdString();
    }
    // The four rows are the copies, including the one Bob held; the tagged statement itself is not
    // counted. Grace has a single sample, which is too few for the voice rule.
    EXPECT_TRUE(logged("Manual tag propagated labelRows=4 voiceprintRows=0"));
    EXPECT_TRUE(logged("Created speaker profile (samples=1)"));
    // "Conversation" is generic, so the title is rebuilt from the speakers. Bob is absent because
    // his only statement went to Grace.
    EXPECT_EQ(meeting->title(), "Grace Conversation");
    EXPECT_EQ(savedCopy<Meeting>(meeting->id())->title(), "Grace Conversation");
    EXPECT_EQ(savedCopy<Transcript>(sameCluster[0]->id())->speakerLabel(), "Grace");
}

TEST_F(ManualTagging, AnUnknownLabelSpreadsOnlyByVoice) {
    auto meeting = addMeeting("Ada Conversation");
    auto tagged = addStatement(meeting, "Unknown", blob(voiceAt(0.3f, 60, 50)));
    // Label, source and bytes all agree with the tagged statement, so the label "Unknown" alone
    // keeps the label rule from applying.
    auto sameBytes = addStatement(meeting, "Unknown", tagged->speakerEmbeddingData());
    save();
    library().tagSpeaker("Grace", std::nullopt, tagged->id());
    EXPECT_FALSE(sameBytes->speaker()) << "one sample never qualifies, and the label rule needs a generic label";
    EXPECT_TRUE(logged("labelRows=0 voiceprintRows=0"));
    EXPECT_EQ(meeting->title(), "Grace Conversation") << "a name followed by \" Conversation\" is titled again";
}

// The tag names the meeting's statements of the same voice, and the backfill then names those of
// every other meeting; a different voice is not named.
TEST_F(ManualTagging, TheVoiceSpreadsThroughTheMeetingAndTheBackfillAcrossTheStore) {
    // Two samples are here from the start. The tagged statement's stored embedding becomes the
    // third, hence the expected samples=3.
    auto ada = addSpeaker("Ada", {0.9f, 0.9f}, 1);
    auto bob = addSpeaker("Bob", {}, 5);
    auto meeting = addMeeting("Conversation");
    auto tagged = addStatement(meeting, "Unknown", blob(test::query()));
    tagged->setSuggestedSpeakerID(ada->id());
    auto sameVoice = addStatement(meeting, "Unknown", blob(voiceAt(0.95f, 30)));
    // Its voice equals the tagged one, yet Bob stays: spreading by voice passes over statements
    // that already have a speaker, unlike the label rule.
    auto alreadyGiven = addStatement(meeting, "Bob", blob(test::query()));
    alreadyGiven->setSpeaker(bob);
    // The voice is close enough, but 1.5 s is under the 2 s of speech that a match needs.
    auto tooShort = addStatement(meeting, "Unknown", blob(voiceAt(0.95f, 31)), AudioSource::microphone, 1.5);
    auto otherMeeting = addMeeting("Weekly");
    auto later = addStatement(otherMeeting, "Speaker 1", blob(voiceAt(0.95f, 32)));
    auto otherVoice = addStatement(otherMeeting, "Speaker 2", blob(axis(33)));
    // An old suggestion and score are planted so that their removal by the backfill can be
    // observed.
    otherVoice->setSuggestedSpeakerID(bob->id());
    otherVoice->setMatchScore(0.4f);
    save();
    watchBackfill();

    library().tagSpeaker("Ada", std::nullopt, tagged->id());
    EXPECT_EQ(library().errorMessage(), "");
    EXPECT_EQ(ada->sampleCount(), 3);
    EXPECT_EQ(sameVoice->speaker(), ada);
    EXPECT_EQ(alreadyGiven->speaker(), bob);
    EXPECT_FALSE(tooShort->speaker());
    // Only sameVoice counts: alreadyGiven has a speaker, tooShort is too brief, and "Unknown"
    // rules out label rows.
    EXPECT_TRUE(logged("Manual tag propagated labelRows=0 voiceprintRows=1"));
    EXPECT_TRUE(logged("VoicePrint feedback outcome=accepted samples=3 duration=5.00s"));
    EXPECT_EQ(meeting->title(), "Ada and Bob Conversation");

    // The backfill goes on after tagSpeaker returns, so the other meeting's rows may be read only
    // once it has finished.
    ASSERT_TRUE(test::waitUntil([&] { return finishedRuns == 1; }));
    EXPECT_EQ(savedCopy<Transcript>(later->id())->speakerLabel(), "Ada");
    const auto other = savedCopy<Transcript>(otherVoice->id());
    EXPECT_FALSE(other->speaker());
    EXPECT_FALSE(other->suggestedSpeakerID()) << "a decision without suggestion clears the old one";
    EXPECT_FALSE(other->matchScore());
    // The one row is the statement that got a name; clearing the old suggestion on otherVoice does
    // not add to the count.
    EXPECT_TRUE(logged("Backfilled 1 transcript rows"));
}

TEST_F(ManualTagging, AStatementWithoutMeetingIsTaggedWithoutPropagation) {
    auto ada = addSpeaker("Ada", {}, 1);
    auto statement = addStatement(nullptr, "Unknown", blob(axis(40)));
    // This id belongs to no stored speaker. The tag must still go through, without a feedback line
    // in the log.
    statement->setSuggestedSpeakerID(QUuid::createUuid());
    save();
    watchBackfill();
    library().tagSpeaker("Ada", std::nullopt, statement->id());
    EXPECT_EQ(savedCopy<Transcript>(statement->id())->speakerLabel(), "Ada");
    EXPECT_FALSE(logged("Manual tag propagated"));
    EXPECT_FALSE(logged("VoicePrint feedback"));
    // Propagation needs a meeting, but the backfill covers the store and starts regardless.
    EXPECT_TRUE(backfillStarted());
}

// Speech of 1.5 s is too short for a sample, but the tag itself is still applied. An existing
// speaker gets a log line about the skipped sample; a newly created one starts with no samples and
// no such line.
TEST_F(ManualTagging, ASampleFromTooLittleSpeechIsNotAdded) {
    auto ada = addSpeaker("Ada", {}, 1);
    auto first = addStatement(addMeeting(), "Unknown", blob(axis(40)), AudioSource::microphone, 1.5);
    auto second = addStatement(addMeeting(), "Unknown", blob(axis(41)), AudioSource::microphone, 1.5);
    save();
    library().tagSpeaker("Ada", std::nullopt, first->id());
    EXPECT_EQ(first->speaker(), ada);
    EXPECT_EQ(ada->sampleCount(), 0);
    EXPECT_TRUE(logged("Voice sample skipped duration=1.5s dimensions=256"));

    // The first tag already logged a skipped sample, so the check below looks only at lines added
    // from here on.
    const qsizetype lines = log.lines().size();
    library().tagSpeaker("Newcomer", std::nullopt, second->id());
    ASSERT_TRUE(second->speaker());
    EXPECT_EQ(second->speaker()->sampleCount(), 0);
    EXPECT_FALSE(log.lines().mid(lines).join('\n').contains("Voice sample skipped"));
}

TEST_F(ManualTagging, APassedEmbeddingThatIsNotValidGivesWayToTheStoredOne) {
    auto statement = addStatement(addMeeting(), "Unknown", blob(axis(40, 2.0f)));
    save();
    // Embeddings have 256 values; with 255 the passed one is rejected and the statement's own is
    // used. It was stored with factor 2, and the sample comes out as plain axis(40), so samples
    // are scaled before they are kept.
    library().tagSpeaker("Grace", std::vector<float>(255, 0.5f), statement->id(), std::nullopt, 4.0);
    ASSERT_TRUE(statement->speaker());
    EXPECT_EQ(statement->speaker()->embeddings(), QList<QByteArray>{blob(axis(40))});

    auto second = addStatement(addMeeting(), "Unknown", blob(axis(41)));
    save();
    // Here the passed vector is valid and wins over the stored axis(41). Its factor 3 disappears
    // in the same way, and the sample is appended after the first.
    library().tagSpeaker("Grace", axis(42, 3.0f), second->id(), std::nullopt, 4.0);
    EXPECT_EQ(statement->speaker()->embeddings(), (QList<QByteArray>{blob(axis(40)), blob(axis(42))}))
        << "a valid passed embedding is the sample";
}

TEST_F(ManualTagging, AFailedSaveKeepsThePendingTagAndSaysSo) {
    auto statement = addStatement(addMeeting(), "Unknown", blob(axis(40)));
    save();
    watchBackfill();
    // Two failures are needed because the call saves twice: once on creating the speaker and once
    // for the tag. Each failure has its own log line, and the error text shows the second.
    context->failNextSavesForTesting(2, "disk full");
    library().tagSpeaker("Grace", std::nullopt, statement->id());
    EXPECT_EQ(library().errorMessage(), "Failed to save speaker tag: save failed: disk full");
    EXPECT_TRUE(logged("Failed to create speaker: save failed: disk full"));
    EXPECT_TRUE(logged("Save failed in tagSpeaker: save failed: disk full"));
    EXPECT_TRUE(context->hasChanges());
    EXPECT_TRUE(saved<Speaker>().empty());
    EXPECT_TRUE(backfillStarted());

    // Nothing was rolled back, so one later save writes both the speaker and the label.
    ASSERT_TRUE(context->save().has_value());
    const auto speakers = saved<Speaker>();
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(savedCopy<Transcript>(statement->id())->speakerLabel(), "Grace");
}

// If a failed fetch were treated as "no such name", the tag would create a second Ada. The call
// must stop with an error instead and leave the statement alone.
TEST_F(ManualTagging, AFailedSpeakerFetchCreatesNoSecondSpeaker) {
    auto ada = addSpeaker("Ada", {0.9f, 0.9f}, 1);
    auto earlier = addStatement(addMeeting(), "Ada", blob(axis(40)));
    earlier->setSpeaker(ada);
    auto statement = addStatement(addMeeting(), "Speaker 1", blob(axis(41)));
    save();
    watchBackfill();

    // With the table renamed, the speaker query fails with a real database error while the rows
    // survive. The name is restored before the checks, which need the table again.
    execute("ALTER TABLE \"Speaker\" RENAME TO \"SpeakerHidden\"");
    library().tagSpeaker("Ada", std::nullopt, statement->id());
    execute("ALTER TABLE \"SpeakerHidden\" RENAME TO \"Speaker\"");

    EXPECT_TRUE(library().errorMessage().startsWith("Failed to load speakers: fetch failed"))
        << library().errorMessage().toStdString();
    EXPECT_FALSE(statement->speaker());
    EXPECT_FALSE(backfillStarted());
    // This save would write any speaker or label left pending by the failed call, so the two
    // checks after it also cover hidden changes.
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(saved<Speaker>().size(), 1u);
    EXPECT_EQ(savedCopy<Transcript>(statement->id())->speakerLabel(), "Speaker 1");
}

TEST_F(ManualTagging, AFailedConfirmationIsReported) {
    // Has to exist before the failing call to receive its report.
    test::ErrorReportCapture sink;
    auto ada = addSpeaker("Ada", {}, 1);
    auto statement = addStatement(addMeeting(), "Unknown", std::nullopt);
    save();
    context->failNextSavesForTesting(1, "locked");
    // The name matches the stored Ada after trimming and ignoring case, so she is confirmed rather
    // than created. A failed save returns null, although she stays in the cache.
    EXPECT_FALSE(library().createSpeaker(" ada ", std::nullopt, std::nullopt, statement));
    EXPECT_EQ(library().errorMessage(), "Failed to save speaker confirmation: save failed: locked");
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].extras, (QVariantMap{{"phase", "confirmSpeaker"}}));
    EXPECT_TRUE(sink.hasBreadcrumbIn("speaker.save"));
    EXPECT_TRUE(library().speakerCache().contains(ada->id()));
    EXPECT_TRUE(logged("Confirmed speaker for transcript (samples=0)"));

    // The single armed failure is used up, so repeating the call succeeds, returns the same object
    // and clears the error.
    EXPECT_EQ(library().createSpeaker("Ada", std::nullopt, std::nullopt, statement), ada);
    EXPECT_EQ(library().errorMessage(), "");
}

}  // namespace
}  // namespace quorix
