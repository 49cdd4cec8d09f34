/*
 * Tests the rule that stops transcription after three chunk failures in a row. A chunk is queued,
 * the scripted engine answers or fails, and the service keeps count; a success sets the count back
 * to zero. At three the service drops its queue and refuses new chunks until the compute mode is
 * set and the model loaded again. Unloading the model during an inference ends that chunk without
 * counting against it.
 */
#include "transcription_fixture.h"

namespace quorix::test {
namespace {

class TranscriptionBreaker : public TranscriptionFixture {
protected:
    // The call count is read before queuing, since the engine may run at once. Waiting for idle as
    // well makes sure the outcome has been counted before the caller goes on to the next chunk.
    void runChunk() {
        const int before = engine->calls();
        enqueue(1.0);
        ASSERT_TRUE(waitForEngineCalls(before + 1));
        ASSERT_TRUE(waitIdle());
    }
};

TEST_F(TranscriptionBreaker, SuccessBetweenFailuresRestartsTheCount) {
    load();
    // The count goes 1, 2, 0, 1, 2: four failures in all, but never three in a row, so
    // transcription stays available.
    for (auto step : {ScriptableSpeechEngine::fails(), ScriptableSpeechEngine::fails(),
                      ScriptableSpeechEngine::returns({}), ScriptableSpeechEngine::fails(),
                      ScriptableSpeechEngine::fails()}) {
        engine->script(step);
        runChunk();
    }
    EXPECT_FALSE(service->isTranscriptionUnavailable());
    EXPECT_EQ(service->consecutiveChunkFailures(), 2);
    EXPECT_EQ(service->errorMessage(), QStringLiteral("Transcription failed: engine failure"));
}

TEST_F(TranscriptionBreaker, ThreeFailuresDisableUntilReload) {
    load();
    engine->script(ScriptableSpeechEngine::fails());
    engine->script(ScriptableSpeechEngine::fails());
    // The third call hangs so that two more chunks can be queued behind it before it fails; the
    // empty queue checked below shows what became of them.
    engine->script(ScriptableSpeechEngine::hangs());
    runChunk();
    runChunk();
    enqueue(1.0);
    ASSERT_TRUE(waitForEngineCalls(3));
    enqueue(1.0);  // queued behind the running chunk
    enqueue(1.0);
    engine->release(std::unexpected(SpeechEngineError{SpeechEngineError::Kind::transcriptionFailed, QStringLiteral("boom")}));
    ASSERT_TRUE(waitUntil([&] { return service->isTranscriptionUnavailable(); }));
    ASSERT_TRUE(waitUntil([&] { return !service->isTranscribing(); }));

    const QString message = QStringLiteral(
        "Whisper Small failed repeatedly on this computer. Pick a smaller transcription model in Settings → AI & Transcription, or "
        "restart Quorix to try again.");
    EXPECT_TRUE(service->pendingChunks().empty());  // discarded, not handed to recovery
    EXPECT_TRUE(recovery->urgentRangeStore().records().empty());
    EXPECT_FALSE(service->isInitialized());
    EXPECT_TRUE(service->hasEngine());
    EXPECT_EQ(service->modelDownloadError(), message);
    EXPECT_EQ(service->errorMessage(), message);

    for (int i = 0; i < 51; ++i) enqueue(1.0);
    EXPECT_EQ(service->droppedWhileUnavailableCount(), 51);
    EXPECT_EQ(engine->calls(), 3);

    service->setComputeMode(WhisperComputeMode::neuralEngine);
    EXPECT_FALSE(service->isTranscriptionUnavailable());
    EXPECT_EQ(service->consecutiveChunkFailures(), 0);
    EXPECT_EQ(service->droppedWhileUnavailableCount(), 51);  // cleared by the load, not the mode change
    load();
    EXPECT_TRUE(service->isInitialized());
    EXPECT_EQ(service->droppedWhileUnavailableCount(), 0);
    EXPECT_FALSE(service->modelDownloadError().has_value());
}

TEST_F(TranscriptionBreaker, ModelReloadDuringInferenceIsNotAFailure) {
    load();
    engine->script(ScriptableSpeechEngine::fails());
    runChunk();
    ASSERT_EQ(service->consecutiveChunkFailures(), 1);
    const auto messageBefore = service->errorMessage();

    // The mode change catches one chunk inside the engine and one in the queue. The running one
    // ends without a new message, and the queued one stays.
    engine->script(ScriptableSpeechEngine::hangs());
    enqueue(1.0);
    ASSERT_TRUE(waitForEngineCalls(2));
    enqueue(1.0);
    service->setComputeMode(WhisperComputeMode::gpuFallback);
    ASSERT_TRUE(waitUntil([&] { return !service->isTranscribing(); }));
    EXPECT_EQ(service->consecutiveChunkFailures(), 0);  // reset by the mode change, not counted
    EXPECT_EQ(service->errorMessage(), messageBefore);
    EXPECT_EQ(service->pendingChunks().size(), 1u);     // waits for the next load
    EXPECT_EQ(engine->calls(), 2);
}

}  // namespace
}  // namespace quorix::test
