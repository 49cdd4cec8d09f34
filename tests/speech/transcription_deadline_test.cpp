/*
 * Tests the time limit on a running inference, using a clock moved by hand. When the deadline
 * passes the service asks the engine to stop and then allows 30 seconds of grace. An engine that
 * stops in that time is kept, though its chunk has failed; one that does not is abandoned and
 * counted as hung, and a fresh one is requested. The number of abandoned engines is bounded, and
 * at the bound transcription is switched off instead.
 */
#include "transcription_fixture.h"

namespace quorix::test {
namespace {

class InferenceDeadline : public TranscriptionFixture {
protected:
    // Starts a live chunk of the given length whose inference follows `step`.
    void startChunk(double length, ScriptableSpeechEngine::Step step) {
        engine->script(std::move(step));
        const int before = engine->calls();
        enqueue(length);
        ASSERT_TRUE(waitForEngineCalls(before + 1));
    }
    // The deadline is checked right after the clock moves, without waiting for a timer. There is
    // one check per call, so the tests cross the deadline and the end of grace in separate steps.
    void advance(double secondsToMove) {
        clock->advance(secondsToMove);
        service->checkInferenceDeadline();
        QCoreApplication::processEvents();
    }
};

TEST(InferenceDeadlineRule, Table) {
    // The limit is four times the audio length, but at least 120 seconds. At 16,000 samples a
    // second, 480,000 samples are 30 seconds and give exactly 120; 31 seconds give 124, and 3
    // seconds are raised from 12 to 120.
    const std::pair<qint64, double> cases[] = {
        {48'000, 120.0}, {480'000, 120.0}, {16'000 * 31, 124.0}, {4'800'000, 1200.0}};
    for (const auto& [samples, deadline] : cases) {
        EXPECT_DOUBLE_EQ(TranscriptionService::deadlineSeconds(samples), deadline) << samples;
    }
}

TEST_F(InferenceDeadline, SlowInferenceWithinTheDeadlineIsDelivered) {
    load();
    startChunk(3.0, ScriptableSpeechEngine::hangsIgnoringCancellation());
    advance(100.0);
    engine->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(service->transcriptCount(), 1);
    EXPECT_EQ(service->consecutiveChunkFailures(), 0);
}

TEST_F(InferenceDeadline, HungEngineIsReloadedThenTheChunkFailsAsTimedOut) {
    load();
    ASSERT_EQ(factory->requests().size(), 1u);
    // Leaves the default mode so that the return to neuralEngine after the hang can be seen. The
    // load that follows makes the second factory request.
    service->setComputeMode(WhisperComputeMode::gpuFallback);
    load();
    startChunk(10.0, ScriptableSpeechEngine::hangsIgnoringCancellation());
    // Keeps the replacement engine from arriving until completePending, so the state between the
    // request and the finished reload can be checked.
    factory->setHolding(true);

    advance(119.0);
    EXPECT_TRUE(service->isTranscribing());
    advance(1.0);  // the deadline: the inference is asked to stop
    EXPECT_TRUE(service->isTranscribing());
    advance(29.0);
    EXPECT_EQ(factory->requests().size(), 2u);
    advance(1.0);  // end of grace: the engine is abandoned and a fresh one requested
    ASSERT_EQ(factory->requests().size(), 3u);
    EXPECT_EQ(service->computeMode(), WhisperComputeMode::neuralEngine);
    EXPECT_EQ(factory->requests().back().compute, std::nullopt);
    EXPECT_TRUE(service->isTranscribing());  // the chunk ends only after the reload
    EXPECT_EQ(service->hungInferenceCount(), 1);

    factory->completePending();
    ASSERT_TRUE(waitUntil([&] { return !service->isTranscribing(); }));
    EXPECT_EQ(service->errorMessage(), QStringLiteral("Transcription failed: Whisper inference timed out after 120 seconds"));
    EXPECT_EQ(service->consecutiveChunkFailures(), 1);
    ASSERT_EQ(recovery->urgentRangeStore().records().size(), 1u);
    EXPECT_EQ(recovery->urgentRangeStore().records()[0].start, kT0);
    EXPECT_EQ(recovery->urgentRangeStore().records()[0].end, kT0.addSecs(10));
    EXPECT_TRUE(service->isInitialized());

    // A late answer of the abandoned engine changes nothing.
    engine->release();
    ASSERT_TRUE(waitUntil([&] { return service->hungInferenceCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(service->transcriptCount(), 0);
}

TEST_F(InferenceDeadline, EngineThatStopsWhenCancelledIsNotReloaded) {
    load();
    // This engine gives up when asked, so the chunk ends at the deadline without using the grace
    // period, and no second engine is requested.
    startChunk(10.0, ScriptableSpeechEngine::hangs());
    advance(120.0);
    ASSERT_TRUE(waitUntil([&] { return !service->isTranscribing(); }));
    EXPECT_EQ(factory->requests().size(), 1u);
    EXPECT_EQ(service->errorMessage(), QStringLiteral("Transcription failed: Whisper inference timed out after 120 seconds"));
    EXPECT_EQ(service->consecutiveChunkFailures(), 1);
    EXPECT_EQ(recovery->urgentRangeStore().records().size(), 1u);
}

TEST_F(InferenceDeadline, ResultArrivingDuringGraceStillCountsAsTimedOut) {
    load();
    startChunk(10.0, ScriptableSpeechEngine::hangsIgnoringCancellation());
    // Ten of the 30 seconds of grace have passed when the result arrives. It is thrown away, yet
    // the engine has answered, so no reload follows.
    advance(120.0);
    advance(10.0);
    engine->release();
    ASSERT_TRUE(waitUntil([&] { return !service->isTranscribing(); }));
    EXPECT_EQ(service->transcriptCount(), 0);
    EXPECT_EQ(service->consecutiveChunkFailures(), 1);
    EXPECT_EQ(factory->requests().size(), 1u);
}

TEST_F(InferenceDeadline, AbandonedEnginesAreBoundedByDisablingTranscription) {
    load();
    for (int hung = 1; hung <= TranscriptionService::kMaxHungInferences; ++hung) {
        startChunk(10.0, ScriptableSpeechEngine::hangsIgnoringCancellation());
        advance(120.0);
        advance(30.0);
        ASSERT_TRUE(waitUntil([&] { return !service->isTranscribing(); }));
        EXPECT_EQ(service->hungInferenceCount(), hung);
    }
    // One reload after the first hang; at the bound no further engine is created.
    EXPECT_EQ(factory->requests().size(), 2u);
    EXPECT_TRUE(service->isTranscriptionUnavailable());
    EXPECT_FALSE(service->hasEngine());
    service->setComputeMode(WhisperComputeMode::neuralEngine);
    load();
    EXPECT_EQ(factory->requests().size(), 2u);  // refused while both are still running
    // Ending the abandoned inferences brings the hung count to zero, and the next load is accepted
    // as the third request.
    engine->releaseAll();
    ASSERT_TRUE(waitUntil([&] { return service->hungInferenceCount() == 0; }));
    load();
    EXPECT_EQ(factory->requests().size(), 3u);
    EXPECT_TRUE(service->isInitialized());
}

}  // namespace
}  // namespace quorix::test
