/*
 * Feeds scripted engine results through the transcription service and compares the rows that reach
 * the store, along with the service's counters, signals and errors. Live chunks enter by
 * enqueueChunk and are awaited until the service is idle; recovery chunks enter by
 * transcribeRecoveryChunk and report through a callback. Both paths share the fixture's engine,
 * store and manual clock. A step must be scripted before its chunk is handed over, and apart from
 * the refusal that checks the unloaded state, load() must come first.
 */
#include "transcription_fixture.h"

#include "model/predicate.h"
#include "recovery/recovery_transcript_id_store.h"

namespace quorix::test {
namespace {

class StatementRows : public TranscriptionFixture {
protected:
    // The engine call is awaited before idleness, because a service that has not yet started on
    // the chunk could already look idle. The 40 s of audio is longer than the latest segment end
    // used by the live tests, 37 s.
    void transcribe(std::vector<SpeechResult> results, AudioSource source, std::optional<QUuid> stamp) {
        engine->script(ScriptableSpeechEngine::returns(std::move(results)));
        const int before = engine->calls();
        service->enqueueChunk(seconds(40.0), source, kT0, stamp);
        ASSERT_TRUE(waitForEngineCalls(before + 1));
        ASSERT_TRUE(waitIdle());
    }
};

TEST_F(StatementRows, LiveRowsCarryLabelSourceTimesAndTheStampedMeeting) {
    load();
    auto meeting = makeMeeting(QStringLiteral("Planning"));
    int persisted = 0;
    QObject::connect(service.get(), &TranscriptionService::transcriptPersisted, [&] { ++persisted; });
    // The first three segments span 28 s. The fourth would stretch that row to 35 s, past the 30 s
    // limit, so it gets its own. The dropped "[Music]" leaves the second row ending at 35 s, not
    // 37 s.
    const SpeechResult result = resultWithSegments({{0, 5, QStringLiteral("First part.")},
                                                    {5, 12, QStringLiteral("Second part.")},
                                                    {12, 28, QStringLiteral("Third part, with enough words in it.")},
                                                    {28, 35, QStringLiteral("Fourth part.")},
                                                    {35, 37, QStringLiteral("[Music]")}});
    transcribe({result}, AudioSource::systemAudio, meeting->id());
    const auto saved = rows();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]->text(), QStringLiteral("First part. Second part. Third part, with enough words in it."));
    EXPECT_EQ(saved[0]->startTime(), kT0);
    EXPECT_EQ(saved[0]->endTime(), kT0.addSecs(28));
    EXPECT_EQ(saved[1]->text(), QStringLiteral("Fourth part."));
    EXPECT_EQ(saved[1]->endTime(), kT0.addSecs(35));
    for (const auto& row : saved) {
        EXPECT_EQ(row->speakerLabel(), QStringLiteral("Remote Speaker"));
        EXPECT_EQ(row->audioSourceRaw(), QStringLiteral("systemAudio"));
        EXPECT_DOUBLE_EQ(row->confidence(), 0.0);
        ASSERT_NE(row->meeting(), nullptr);
        EXPECT_EQ(row->meeting()->id(), meeting->id());
        EXPECT_EQ(row->speaker(), nullptr);
    }
    EXPECT_EQ(service->transcriptCount(), 2);
    EXPECT_EQ(persisted, 2);
    // The last transcript is the engine's whole text, so it still contains the "[Music]" that was
    // kept out of the rows.
    EXPECT_EQ(service->lastTranscript(), result.text);
}

TEST_F(StatementRows, MeetingResolutionTable) {
    load();
    auto current = makeMeeting(QStringLiteral("Current"));
    auto gone = makeMeeting(QStringLiteral("Gone"));
    // Taken before the removal, so the cases below can stamp a chunk with the id of a meeting that
    // is no longer in the store.
    const QUuid goneID = gone->id();
    container->mainContext()->remove(gone);
    ASSERT_TRUE(container->mainContext()->save().has_value());

    struct Case {
        const char* name;
        std::optional<QUuid> stamp;
        std::optional<QUuid> currentNow;
        std::optional<QUuid> expected;
    };
    const Case cases[] = {
        {"stamp wins over current", current->id(), std::nullopt, current->id()},
        {"no stamp: the meeting current at save", std::nullopt, current->id(), current->id()},
        {"stamped meeting deleted, none current", goneID, std::nullopt, std::nullopt},
        {"stamped meeting deleted, one current", goneID, current->id(), current->id()},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        currentMeeting = c.currentNow;
        // The case name doubles as the spoken text, which lets the fetch below find this case's
        // row among those of earlier cases. Names must therefore stay unique.
        transcribe({SpeechResult{QString::fromUtf8(c.name), {}}}, AudioSource::microphone, c.stamp);
        auto found = container->mainContext()->fetch(
            FetchDescriptor<Transcript>(Transcript::Fields::text == QString::fromUtf8(c.name)));
        ASSERT_TRUE(found.has_value());
        ASSERT_EQ(found->size(), 1u) << c.name;
        const auto meeting = found->front()->meeting();
        // A row without a meeting is mapped to nullopt, so it compares equal to a case that
        // expects none and is never dereferenced.
        EXPECT_EQ(meeting ? std::optional<QUuid>(meeting->id()) : std::nullopt, c.expected) << c.name;
        EXPECT_EQ(found->front()->speakerLabel(), QStringLiteral("Speaker")) << c.name;
    }
}

TEST_F(StatementRows, SaveIsRetriedOnceAndAFailedRowIsCountedForHealth) {
    load();
    int persisted = 0;
    int failed = 0;
    QObject::connect(service.get(), &TranscriptionService::transcriptPersisted, [&] { ++persisted; });
    QObject::connect(service.get(), &TranscriptionService::transcriptPersistFailed, [&] { ++failed; });

    // One failing save is absorbed by the immediate retry, so the row counts as persisted and no
    // failure is signalled.
    container->mainContext()->failNextSavesForTesting(1);
    transcribe({SpeechResult{QStringLiteral("Saved on the retry."), {}}}, AudioSource::microphone, std::nullopt);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(persisted, 1);
    EXPECT_EQ(failed, 0);

    // Two failures use up both the first attempt and its retry. The row is then reported as failed
    // and left out of the count, but the service keeps it, and the later retry brings both the
    // rows and the count to 2.
    container->mainContext()->failNextSavesForTesting(2);
    transcribe({SpeechResult{QStringLiteral("Stored by a later retry."), {}}}, AudioSource::microphone, std::nullopt);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(service->transcriptCount(), 1);
    EXPECT_EQ(service->consecutiveChunkFailures(), 0);  // the inference itself succeeded
    service->retryUnsavedStatements();  // as its timer does
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(service->transcriptCount(), 2);
    EXPECT_EQ(persisted, 2);
}

TEST_F(StatementRows, LiveOutputThatIsNotSpeechStoresNothing) {
    load();
    // Each entry is rejected for a different reason: no results, only whitespace, six words with
    // just two distinct values, a bracketed sound, and segments that are all filler. In the last
    // one "Okay." is filler because one word lasts 28 s.
    const std::vector<std::vector<SpeechResult>> outputs = {
        {},
        {SpeechResult{QStringLiteral("   \n"), {}}},
        {SpeechResult{QStringLiteral("thank you thank you thank you"), {}}},
        {SpeechResult{QStringLiteral("[Music]"), {}}},
        {resultWithSegments({{0, 2, QStringLiteral("(applause)")}, {2, 30, QStringLiteral("Okay.")}})},
    };
    for (const auto& output : outputs) transcribe(output, AudioSource::microphone, std::nullopt);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(service->transcriptCount(), 0);
    // Output without speech is a normal result and must not show up as an error.
    EXPECT_FALSE(service->errorMessage().has_value());
}

class RecoveryChunks : public TranscriptionFixture {
protected:
    // Sends system audio with a given end of 10 s, which the label and end time checks below rely
    // on. If the callback does not come in time, the failed kind is returned in place of reading
    // an empty optional.
    RecoveryTranscriptionResult transcribeRecovery(std::vector<SpeechResult> results,
                                                   std::shared_ptr<Meeting> meeting = nullptr) {
        engine->script(ScriptableSpeechEngine::returns(std::move(results)));
        std::optional<RecoveryTranscriptionResult> outcome;
        service->transcribeRecoveryChunk(seconds(10.0), AudioSource::systemAudio, kT0, kT0.addSecs(10), meeting,
                                         [&](RecoveryTranscriptionResult r) { outcome = r; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(RecoveryTranscriptionResult::of(RecoveryTranscriptionResult::Kind::failed));
    }
    // There is no wait here: a refusal has to call back before transcribeRecoveryChunk returns. If
    // it did not, the result would be the failed kind, which matches neither refusal the test
    // expects.
    RecoveryTranscriptionResult refusal() {
        std::optional<RecoveryTranscriptionResult> outcome;
        service->transcribeRecoveryChunk(seconds(1.0), AudioSource::microphone, kT0, kT0.addSecs(1), nullptr,
                                         [&](RecoveryTranscriptionResult r) { outcome = r; });
        return outcome.value_or(RecoveryTranscriptionResult::of(RecoveryTranscriptionResult::Kind::failed));
    }
};

TEST_F(RecoveryChunks, RefusalsLeaveTheServiceAlone) {
    using Kind = RecoveryTranscriptionResult::Kind;
    EXPECT_EQ(refusal().kind, Kind::notReady);
    load();
    engine->script(ScriptableSpeechEngine::hangs());
    enqueue(1.0);
    ASSERT_TRUE(waitForEngineCalls(1));
    EXPECT_EQ(refusal().kind, Kind::busy);
    // Queued behind the hanging chunk to show that the refusal did not disturb the live queue. The
    // script is empty by then, so this chunk gets the default results.
    enqueue(1.0);
    engine->release();
    EXPECT_TRUE(waitIdle());
    // Only the two live chunks reached the engine; both refused recovery chunks were turned away
    // before it.
    EXPECT_EQ(engine->calls(), 2);
}

TEST_F(RecoveryChunks, RowsAreLabelledSpeakerAndJournaled) {
    load();
    auto meeting = makeMeeting(QStringLiteral("Recovered"));
    const auto result = transcribeRecovery({SpeechResult{QStringLiteral("Recovered words here."), {}}}, meeting);
    ASSERT_EQ(result.kind, RecoveryTranscriptionResult::Kind::transcribed);
    const auto saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]->id(), result.firstID);
    // The audio comes from the system source, which a live row would label "Remote Speaker"; a
    // recovered row is labelled "Speaker" all the same.
    EXPECT_EQ(saved[0]->speakerLabel(), QStringLiteral("Speaker"));
    EXPECT_EQ(saved[0]->audioSourceRaw(), QStringLiteral("systemAudio"));
    EXPECT_EQ(saved[0]->endTime(), kT0.addSecs(10));  // no segments: the row ends at the given end
    EXPECT_EQ(saved[0]->meeting()->id(), meeting->id());
    EXPECT_TRUE(recovery->transcriptIDStore().ids().contains(result.firstID));
    // A second store opened on the same path shows that the ids are in the file and not just in
    // memory.
    RecoveryTranscriptIDStore reread(recovery->transcriptIDStore().filePath());
    EXPECT_EQ(reread.ids(), recovery->transcriptIDStore().ids());
    // Recovery leaves the live counters alone.
    EXPECT_EQ(service->transcriptCount(), 0);
    EXPECT_FALSE(service->lastTranscript().has_value());
}

TEST_F(RecoveryChunks, ReloadAndDeadlineEndTheChunkWithoutTouchingLiveState) {
    using Kind = RecoveryTranscriptionResult::Kind;
    load();
    std::optional<RecoveryTranscriptionResult> outcome;
    auto start = [&] {
        // Cleared for each run, otherwise the second wait would be satisfied at once by the first
        // run's outcome.
        outcome.reset();
        service->transcribeRecoveryChunk(seconds(10.0), AudioSource::microphone, kT0, kT0.addSecs(10), nullptr,
                                         [&](RecoveryTranscriptionResult r) { outcome = r; });
    };
    engine->script(ScriptableSpeechEngine::hangs());
    start();
    ASSERT_TRUE(waitForEngineCalls(1));
    // Changing the compute mode while the engine call hangs ends the chunk as notReady, so the
    // model has to be loaded again before the second half.
    service->setComputeMode(WhisperComputeMode::gpuFallback);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, Kind::notReady);

    load();
    engine->script(ScriptableSpeechEngine::hangs());
    start();
    // The engine's count runs over the whole test, so the second chunk is call 2.
    ASSERT_TRUE(waitForEngineCalls(2));
    // The manual clock jumps past the deadline without real waiting, and the check is then made by
    // hand.
    clock->advance(120.0);
    service->checkInferenceDeadline();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, Kind::timedOut);
    EXPECT_TRUE(recovery->urgentRangeStore().records().empty());  // recovery keeps its own books
    EXPECT_EQ(service->consecutiveChunkFailures(), 0);
    EXPECT_FALSE(service->errorMessage().has_value());
    EXPECT_FALSE(service->isTranscribing());
}

TEST_F(RecoveryChunks, OutcomeTable) {
    using Kind = RecoveryTranscriptionResult::Kind;
    load();
    EXPECT_EQ(transcribeRecovery({}).kind, Kind::empty);
    EXPECT_EQ(transcribeRecovery({SpeechResult{QStringLiteral("thank you thank you thank you thank you thank you thank you"), {}}}).kind,
              Kind::empty);
    EXPECT_EQ(transcribeRecovery({SpeechResult{QStringLiteral("(silence)"), {}}}).kind, Kind::empty);

    // transcribeRecovery scripts a returning step itself, so the failing step is queued here and
    // the service is called directly.
    engine->script(ScriptableSpeechEngine::fails());
    std::optional<RecoveryTranscriptionResult> failed;
    service->transcribeRecoveryChunk(seconds(1.0), AudioSource::microphone, kT0, kT0.addSecs(1), nullptr,
                                     [&](RecoveryTranscriptionResult r) { failed = r; });
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->kind, Kind::failed);
    EXPECT_EQ(service->consecutiveChunkFailures(), 0);
    EXPECT_FALSE(service->errorMessage().has_value());

    // The second of three rows fails to save: the first stays saved and journaled.
    container->mainContext()->failNextSavesForTesting(0);
    int saves = 0;
    QObject::connect(service.get(), &TranscriptionService::transcriptPersisted, [&] {
        // Armed from the first row's persisted signal, so that row is already stored. The two
        // failures then hit the second row's save and its one retry. Counting saves keeps this
        // from being armed again.
        if (++saves == 1) container->mainContext()->failNextSavesForTesting(2);
    });
    // The gaps keep these segments in three rows: joining the first two would span 40 s and the
    // last two 39 s, both over the 30 s limit.
    const auto partial = transcribeRecovery({resultWithSegments({{0, 10, QStringLiteral("the first row of words")},
                                                                 {31, 40, QStringLiteral("the second row of words")},
                                                                 {62, 70, QStringLiteral("the third row of words")}})});
    // A row that cannot be saved ends the chunk. The third row is neither stored nor named,
    // although the first one stays.
    EXPECT_EQ(partial.kind, Kind::failed);
    EXPECT_EQ(saves, 1);
    // The first row and the one that failed, named before its save.
    EXPECT_EQ(recovery->transcriptIDStore().ids().size(), 2u);
    // The failed row left the context: its audio stays uncovered for the pass to transcribe again,
    // so no later save may store it a second time.
    ASSERT_TRUE(container->mainContext()->save().has_value());
    auto second = container->mainContext()->fetchCount(
        FetchDescriptor<Transcript>(Transcript::Fields::text == QStringLiteral("the second row of words")));
    // The fallback of -1 keeps a failed fetch from passing as a count of zero.
    EXPECT_EQ(second.value_or(-1), 0);
}

TEST_F(RecoveryChunks, EveryStoredRowIsAlreadyNamedInTheJournalOnDisk) {
    // What the app leaves if it is killed right after any row reaches the store: a journal file
    // that names every stored row, so the next linkage puts each one in a meeting.
    load();
    QStringList unnamed;
    // Connected without a context object, so the handler runs inside the emit, before the service
    // goes on to the next row.
    QObject::connect(service.get(), &TranscriptionService::transcriptPersisted, [&] {
        // Read from the file anew for each signal, because the test is about what is on disk at
        // that moment and not about the store's memory.
        const QSet<QUuid> named = RecoveryTranscriptIDStore(recovery->transcriptIDStore().filePath()).ids();
        for (const auto& row : rows()) {
            if (!named.contains(row->id())) unnamed.append(row->text());
        }
    });
    const auto result = transcribeRecovery({resultWithSegments({{0, 10, QStringLiteral("the first row of words")},
                                                                {31, 40, QStringLiteral("the second row of words")},
                                                                {62, 70, QStringLiteral("the third row of words")}})});
    ASSERT_EQ(result.kind, RecoveryTranscriptionResult::Kind::transcribed);
    // Without this count, an empty list of unnamed rows could simply mean that nothing was stored.
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_TRUE(unnamed.isEmpty()) << "stored before the journal named them: " << unnamed.join(", ").toStdString();
}

}  // namespace
}  // namespace quorix::test
