/*
 * Checks how the transcription service queues chunks: what it keeps while no engine is loaded, in
 * which order it drains them, and when it starts a recovery pass. Chunks pushed out of the queue
 * must turn up as urgent ranges in the recovery store, so no audio is lost without a trace. Once
 * an engine is ready, chunks must run one at a time, and the tests hold calls with hangs() and
 * release() to look at the service between them.
 */
#include "transcription_fixture.h"

namespace quorix::test {
namespace {

class TranscriptionQueue : public TranscriptionFixture {};

TEST_F(TranscriptionQueue, WhileLoadingTheNewestTwentyChunksStayAndTheOldestGoToRecovery) {
    // Each chunk lasts one second and starts one second after the last. Chunks 0 to 4 are pushed
    // out, so the queue begins at kT0 + 5 s and the five ranges run from second i to i + 1.
    for (int i = 0; i < 25; ++i) enqueue(1.0, AudioSource::microphone, kT0.addSecs(i));
    ASSERT_EQ(service->pendingChunks().size(), 20u);
    EXPECT_EQ(service->pendingChunks().front().startTime, kT0.addSecs(5));
    const auto& urgent = recovery->urgentRangeStore().records();
    ASSERT_EQ(urgent.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(urgent[i].start, kT0.addSecs(i));
        EXPECT_EQ(urgent[i].end, kT0.addSecs(i + 1));
    }
    // The ranges are on disk, not just in memory.
    AudioRecoveryService reread(dir.filePath(QStringLiteral("recovery")));
    EXPECT_EQ(reread.urgentRangeStore().records(), urgent);
}

TEST_F(TranscriptionQueue, SampleBoundTable) {
    struct Case {
        const char* name;
        std::vector<qint64> queued;
        qint64 incoming;
        std::size_t queueAfter;
        std::size_t dropped;
    };
    // The bound is 9,600,000 samples, ten minutes at 16 kHz. In the first case 9,000,000 are
    // queued and 1,000,000 arrive: the sum of 10,000,000 is too much, and dropping one chunk
    // leaves 7,000,000 in three chunks. One sample over the bound in a single chunk still keeps
    // that chunk, but nothing beside it.
    const Case cases[] = {
        {"oldest dropped until the sum fits", {3'000'000, 3'000'000, 3'000'000}, 1'000'000, 3, 1},
        {"exactly the bound fits", {}, 9'600'000, 1, 0},
        {"an oversized chunk empties the queue and is kept", {1'000, 2'000}, 9'600'001, 1, 2},
    };
    for (const auto& c : cases) {
        service = std::make_unique<TranscriptionService>(environment());
        // The recovery store outlives the service of each case, so drops are counted as a
        // difference.
        const std::size_t droppedBefore = recovery->urgentRangeStore().records().size();
        for (qint64 n : c.queued) service->enqueueChunk(std::vector<float>(n, 0.0f), AudioSource::systemAudio, kT0, {});
        service->enqueueChunk(std::vector<float>(c.incoming, 0.0f), AudioSource::systemAudio, kT0, {});
        EXPECT_EQ(service->pendingChunks().size(), c.queueAfter) << c.name;
        EXPECT_EQ(recovery->urgentRangeStore().records().size() - droppedBefore, c.dropped) << c.name;
        EXPECT_EQ(service->pendingChunks().back().samples.size(), static_cast<std::size_t>(c.incoming)) << c.name;
    }
}

TEST_F(TranscriptionQueue, ChunkWithoutStartTimeEndsNow) {
    // The clock stands at kT0 and the chunk lasts three seconds, so its start is counted back to
    // kT0 - 3 s.
    service->enqueueChunk(seconds(3.0), AudioSource::microphone, std::nullopt, std::nullopt);
    ASSERT_EQ(service->pendingChunks().size(), 1u);
    EXPECT_EQ(service->pendingChunks().front().startTime, kT0.addSecs(-3));
}

TEST_F(TranscriptionQueue, ReadyEngineDrainsQueuedChunksOldestFirstThenStartsRecovery) {
    // Lengths of 1, 2, 3 and 4 seconds tell the chunks apart: if the last call gets 4 * 16,000
    // samples, the newest chunk went last.
    for (int i = 0; i < 4; ++i) enqueue(1.0 + i);
    queuedBeforeLoad = 4;
    load();
    EXPECT_TRUE(service->recoveryScanAwaitingDrain());
    ASSERT_TRUE(waitUntil([&] { return recoveryPasses == 1; }));
    EXPECT_FALSE(busyAtRecoveryPass) << "the pass must wait for the last queued chunk to be transcribed";
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(engine->calls(), 4);
    EXPECT_EQ(engine->lastSampleCount(), static_cast<std::size_t>(4 * 16000));
    EXPECT_FALSE(service->recoveryScanAwaitingDrain());
}

TEST_F(TranscriptionQueue, RecoveryPassAfterALoadTable) {
    struct Case {
        int queued;
        bool passAtOnce;  // otherwise only once the queue has drained
    };
    // A single queued chunk does not delay the pass; with two, it waits until the queue has
    // drained.
    const Case cases[] = {{0, true}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        service = std::make_unique<TranscriptionService>(environment());
        recoveryPasses = 0;
        for (int i = 0; i < c.queued; ++i) enqueue(1.0);
        load();
        // Checked straight after the load, before the test waits for anything else, to tell an
        // immediate pass from a later one.
        EXPECT_EQ(recoveryPasses, c.passAtOnce ? 1 : 0) << c.queued << " queued";
        EXPECT_EQ(service->recoveryScanAwaitingDrain(), !c.passAtOnce) << c.queued << " queued";
        ASSERT_TRUE(waitIdle());
        EXPECT_TRUE(waitUntil([&] { return recoveryPasses == 1; })) << c.queued << " queued";
    }
}

TEST_F(TranscriptionQueue, ChunkArrivingWhileBusyWaitsItsTurn) {
    load();
    engine->script(ScriptableSpeechEngine::hangs());
    enqueue(1.0);
    ASSERT_TRUE(waitForEngineCalls(1));
    enqueue(2.0);
    EXPECT_EQ(service->pendingChunks().size(), 1u);
    bool idleSeenBetweenChunks = false;
    // Runs on both change signals, so it would catch even a brief moment in which the service
    // calls itself idle while the second chunk has yet to reach the engine.
    auto watch = [&] {
        if (service->isIdle() && engine->calls() < 2) idleSeenBetweenChunks = true;
    };
    QObject::connect(service.get(), &TranscriptionService::isTranscribingChanged, watch);
    QObject::connect(service.get(), &TranscriptionService::pendingChunksChanged, watch);
    engine->release();
    ASSERT_TRUE(waitUntil([&] { return service->isIdle(); }));
    EXPECT_FALSE(idleSeenBetweenChunks);  // the queued chunk was already on its way
    EXPECT_EQ(engine->calls(), 2);
    EXPECT_EQ(service->transcriptCount(), 2);
}

TEST_F(TranscriptionQueue, TwoLoadsEndingTogetherStillRunQueuedChunksOneAtATime) {
    // Start-up and a reload asked for meanwhile: both loads end in the same turn of the event loop.
    factory->setHolding(true);
    service->initialize();
    service->initialize();
    // Both calls are scripted to hang, so a second chunk started too early would stay visible in
    // the call count.
    engine->script(ScriptableSpeechEngine::hangs());
    engine->script(ScriptableSpeechEngine::hangs());
    enqueue(1.0);
    enqueue(2.0);
    factory->completePending();
    ASSERT_TRUE(waitForEngineCalls(1));
    // Gives a wrongly scheduled second start the chance to run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->calls(), 1) << "a second queued chunk started beside the first";
    EXPECT_EQ(service->pendingChunks().size(), 1u);
    engine->release();
    ASSERT_TRUE(waitForEngineCalls(2));
    engine->release();
    ASSERT_TRUE(waitUntil([&] { return service->isIdle(); }));
    EXPECT_EQ(service->transcriptCount(), 2);
}

}  // namespace
}  // namespace quorix::test
