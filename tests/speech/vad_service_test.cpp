/*
 * Drives the voice-activity service with synthetic audio and checks which chunks reach its sink,
 * where they lie on the clock and what is left to recovery. Each source has its own pre-roll,
 * speech run and queue of detector work. Without a loaded detector the service judges buffers by
 * energy during the feed itself; with one, verdicts arrive later, so tests must call settle()
 * before they look at the flags. The gated detector holds or fails chosen calls to expose what
 * happens in between. A last test covers the loading of the detector's model file from disk and
 * over HTTP.
 */
#include "core/app_settings.h"
#include "core/clock.h"
#include "engine/vad/energy_vad.h"
#include "recovery/audio_recovery_service.h"
#include "speech/vad_service.h"
#include "speech/voice_detector_loader.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/loopback_http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace quorix::test {
namespace {

const QDateTime kT0 = QDateTime(QDate(2025, 3, 10), QTime(9, 0, 0), Qt::UTC);
// One detector batch, 256 ms at 16 kHz. Most feeds below use buffers of this size, so one buffer
// makes one batch.
constexpr std::size_t kBlock = 4096;

std::shared_ptr<const std::vector<float>> buffer(std::size_t samples, float level) {
    return std::make_shared<const std::vector<float>>(samples, level);
}
// A 250 Hz tone (RMS 0.05 over all) sounding and pausing in turn every 64 ms, as speech rises and
// falls: the energy test's noise floor stays at the pauses, however long it goes on.
std::shared_ptr<const std::vector<float>> speech(std::size_t samples = kBlock) {
    auto audio = std::make_shared<std::vector<float>>(samples, 0.0f);
    for (std::size_t i = 0; i < samples; ++i) {
        // Each stretch of 2,048 samples begins with 1,024 silent ones. At 250 Hz a period takes 64
        // samples, so each sounding half holds 16 whole periods. The tone's RMS is 0.1 / sqrt(2),
        // about 0.071, and half the time in silence brings it down to 0.05 over all.
        if (i % 2048 >= 1024) (*audio)[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 250.0 * static_cast<double>(i) / 16000.0));
    }
    return audio;
}
auto silence(std::size_t samples = kBlock) { return buffer(samples, 0.0f); }
// A steady hiss well above an absolute speech level (RMS 0.02), different in every buffer.
std::shared_ptr<const std::vector<float>> hiss(std::uint32_t seed, std::size_t samples = kBlock) {
    auto audio = std::make_shared<std::vector<float>>(samples);
    // The seed fixes the whole buffer, so runs repeat exactly while different seeds give different
    // noise. Unsigned arithmetic wraps, which the generator relies on.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (float& sample : *audio) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^23, less 1, give an even spread from -1 to just under 1.
        // Such a spread has an RMS of 1 / sqrt(3), so the factor sqrt(3) brings the result to
        // 0.02, with peaks near 0.035.
        sample = 0.02f * 1.7320508f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return audio;
}

// A detector that answers like the energy test, one 4096-sample step at a time, and that tests can
// hold (every call waits while the gate is closed) or make fail on chosen calls.
class GatedDetector final : public VoiceDetector {
public:
    VadState makeState() const override { return energy_.makeState(); }
    // Calls are numbered from 1 on arrival, before the wait, so calls() also counts one that is
    // held at the gate. The wait gives up the mutex, which lets a test open the gate or read the
    // count meanwhile. Scripted failures are looked up only after the gate, so failCall() still
    // works on a call that is being held.
    std::expected<VadResult, std::string> process(const VadState& state, std::span<const float> samples) const override {
        std::unique_lock lock(mutex_);
        const int call = ++calls_;
        changed_.wait(lock, [&] { return open_; });
        if (failingCalls_.contains(call)) return std::unexpected(std::string("scripted failure"));
        return energy_.process(state, samples);
    }
    int stepSamples() const override { return EnergyVad::kStepSamples; }
    const VadOptions& options() const override { return energy_.options(); }

    void setOpen(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    void failCall(int call) {
        std::lock_guard lock(mutex_);
        failingCalls_.insert(call);
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    EnergyVad energy_;
    // Mutable because process() is const in the interface, yet has to lock, wait and count.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int calls_ = 0;
    bool open_ = true;
    std::set<int> failingCalls_;
};

class VADServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        clock = std::make_shared<ManualClock>(kT0);
        Clock::setShared(clock);
    }
    void TearDown() override {
        // A detector call may still be held at the gate. Opening it first lets that call return
        // before the service is destroyed.
        detector->setOpen(true);
        service.reset();
        Clock::setShared(nullptr);
    }

    // A service in energy fallback (its detector load fails) or with the gated detector.
    void start(bool withDetector) {
        VADEnvironment env;
        // The load answers at once, inside the call. Because failLoads is read on each load, a
        // test can let the first loads fail and a later one succeed.
        env.loadDetector = [this, withDetector](std::function<void(VoiceDetectorLoad)> done) {
            ++loads;
            if (withDetector && !failLoads) {
                done(std::shared_ptr<const VoiceDetector>(detector));
            } else {
                done(std::unexpected(QStringLiteral("no model")));
            }
        };
        env.currentMeetingID = [this] { return meeting; };
        env.chunkSink = [this](SpeechChunk chunk) { chunks.push_back(std::move(chunk)); };
        env.recovery = recovery.get();
        service = std::make_unique<VADService>(env);
        // Expects exactly one load since the counter was last zero, so a test that starts a second
        // service must first set loads back to 0.
        ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
    }
    void feed(AudioSource source, const std::shared_ptr<const std::vector<float>>& samples, int times = 1) {
        for (int i = 0; i < times; ++i) service->processBuffer(source, samples);
    }
    void feedMic(const std::shared_ptr<const std::vector<float>>& samples, int times = 1) {
        feed(AudioSource::microphone, samples, times);
    }
    // Waits until the source's detector work has ended, then runs the event loop once more so that
    // results already posted are handled before the test looks.
    void settle(AudioSource source = AudioSource::microphone) {
        bool idle = false;
        service->whenDetectorIdle(source, [&] { idle = true; });
        ASSERT_TRUE(waitUntil([&] { return idle; }));
        QCoreApplication::processEvents();
    }
    bool waitForChunks(std::size_t n) { return waitUntil([&] { return chunks.size() >= n; }); }

    std::shared_ptr<ManualClock> clock;
    QTemporaryDir recoveryFolder;
    // Its initializer reads recoveryFolder, so it must stay declared after that member.
    std::unique_ptr<AudioRecoveryService> recovery = std::make_unique<AudioRecoveryService>(recoveryFolder.path());
    std::shared_ptr<GatedDetector> detector = std::make_shared<GatedDetector>();
    std::unique_ptr<VADService> service;
    std::vector<SpeechChunk> chunks;
    std::optional<QUuid> meeting;
    int loads = 0;
    bool failLoads = false;
};

TEST_F(VADServiceTest, EnergyFallbackOpensTheRunAfterTheFirstLoudBufferAndCutsAtThePause) {
    start(false);
    EXPECT_FALSE(service->isReady());
    // Collected through the signal to show that it stays at zero for the whole run.
    double speechSeconds = 0.0;
    QObject::connect(service.get(), &VADService::speechSecondsDetected, [&](double s) { speechSeconds += s; });
    feedMic(silence(), 3);
    feedMic(speech());  // judged speech, but this buffer already went to the pre-roll
    EXPECT_TRUE(service->micSpeechDetected());
    EXPECT_TRUE(service->speechBuffer(AudioSource::microphone).empty());
    feedMic(speech(), 13);
    EXPECT_EQ(service->speechBuffer(AudioSource::microphone).size(), 13 * kBlock);
    // Set in the middle of the run and before the cut; the chunk is expected to carry this
    // meeting.
    meeting = QUuid::createUuid();
    feedMic(silence(), 175);
    EXPECT_EQ(service->silenceFrameCount(AudioSource::microphone), 175);
    // Chunks reach the sink through the event loop, so an empty list proves something only after
    // pending events have run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(chunks.empty());
    // Moving the clock shows that the start is counted back from the moment of the cut. The chunk
    // holds 189 * 4,096 = 774,144 samples, or 48,384 ms, and must start that long before the new
    // time.
    clock->advance(5.0);
    feedMic(silence());  // the 176th silent buffer
    ASSERT_TRUE(waitForChunks(1));
    const SpeechChunk& chunk = chunks[0];
    EXPECT_EQ(chunk.samples.size(), (13 + 176) * kBlock);
    EXPECT_EQ(chunk.source, AudioSource::microphone);
    EXPECT_EQ(chunk.meetingID, meeting);
    EXPECT_EQ(chunk.startTime, clock->now().addMSecs(-std::llround(chunk.samples.size() * 1000.0 / 16000.0)));
    EXPECT_FALSE(service->wasSpeechDetected(AudioSource::microphone));
    EXPECT_TRUE(service->speechBuffer(AudioSource::microphone).empty());
    EXPECT_EQ(speechSeconds, 0.0);  // speech found by the energy test alone is not counted
}

TEST_F(VADServiceTest, EnergyFallbackHearsTheHissAsBackgroundAndCutsAtThePauseInIt) {
    start(false);
    std::uint32_t seed = 0;
    // Each buffer gets a new seed, so the background varies but keeps its level.
    for (int i = 0; i < 5; ++i) feedMic(hiss(++seed));
    EXPECT_FALSE(service->micSpeechDetected());
    EXPECT_FALSE(service->wasSpeechDetected(AudioSource::microphone));
    const auto voice = speech();
    for (int i = 0; i < 20; ++i) {  // speech over the hiss
        // hiss() returns shared constant audio, so the voice is added to a copy.
        auto loud = std::make_shared<std::vector<float>>(*hiss(++seed));
        for (std::size_t s = 0; s < loud->size(); ++s) (*loud)[s] += (*voice)[s];
        feedMic(loud);
    }
    EXPECT_TRUE(service->micSpeechDetected());
    // The hiss that follows counts as silence although it is far from zero, and the run can be cut
    // in it.
    for (int i = 0; i < VADService::silenceFlushThreshold; ++i) feedMic(hiss(++seed));
    EXPECT_FALSE(service->micSpeechDetected());
    ASSERT_TRUE(waitForChunks(1));
    // Of the 20 loud buffers the first went to the pre-roll before its verdict, which leaves 19.
    // The 176 buffers of the pause stay in the chunk.
    EXPECT_EQ(chunks[0].samples.size(), (19 + 176) * kBlock);
}

TEST_F(VADServiceTest, ShortRunKeepsCollectingUntilItHoldsThreeSeconds) {
    start(false);
    feedMic(speech());
    feedMic(speech(), 4);  // 16,384 samples of run
    feedMic(silence());    // judged silent: the run trails
    EXPECT_FALSE(service->micSpeechDetected());
    // These add just 175 * 16 = 2,800 samples. With 16,384 of speech and 4,096 of silence the run
    // holds 23,280, so the count of silent buffers is reached long before the minimum size.
    feedMic(silence(16), 175);  // too short for a verdict: the flag stays off
    EXPECT_EQ(service->silenceFrameCount(AudioSource::microphone), 176);
    const std::size_t held = service->speechBuffer(AudioSource::microphone).size();
    ASSERT_LT(held, VADService::minChunkSize);
    QCoreApplication::processEvents();
    EXPECT_TRUE(chunks.empty());  // 176 silent buffers, but fewer than 48,000 samples
    const std::size_t missing = VADService::minChunkSize - held;
    // Brings the run to 47,999 samples, one short of the minimum. The single sample fed next
    // completes it, which pins the limit exactly.
    feedMic(silence(missing - 1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(chunks.empty());
    feedMic(silence(1));
    ASSERT_TRUE(waitForChunks(1));
    EXPECT_EQ(chunks[0].samples.size(), VADService::minChunkSize);
}

TEST_F(VADServiceTest, LongSpeechIsCutAtTheMaximumAndCarriesOver) {
    start(false);
    feedMic(speech());
    const auto big = speech(48'000);
    // The buffer before these only opened the run, so the run holds exactly these samples. The
    // hundredth brings it to 4,800,000, or 300 seconds, and that forces the cut without any pause.
    feedMic(big, 99);  // 4,752,000 samples
    QCoreApplication::processEvents();
    EXPECT_TRUE(chunks.empty());
    feedMic(big);
    ASSERT_TRUE(waitForChunks(1));
    EXPECT_EQ(chunks[0].samples.size(), VADService::maxChunkSize);
    EXPECT_TRUE(service->micSpeechDetected());
    // The cut ends the run but not the speech: the next buffer starts a new run at once, with
    // nothing repeated from before the cut.
    EXPECT_FALSE(service->wasSpeechDetected(AudioSource::microphone));
    feedMic(speech());
    EXPECT_EQ(service->speechBuffer(AudioSource::microphone).size(), kBlock);  // no pre-roll
}

TEST_F(VADServiceTest, ForceFlushHandsOverAnyRunAndNothingWhenEmpty) {
    start(false);
    service->forceFlush();
    QCoreApplication::processEvents();
    EXPECT_TRUE(chunks.empty());
    // One loud buffer per source only sets the flag and goes to the pre-roll. The tiny buffers
    // after it are the whole run, and show that a forced flush ignores the minimum size.
    feedMic(speech());
    feed(AudioSource::systemAudio, speech());
    feedMic(buffer(1, 0.1f));
    feed(AudioSource::systemAudio, buffer(3, 0.1f));
    service->forceFlush();
    ASSERT_TRUE(waitForChunks(2));
    // The microphone's chunk is handed over before the one from system audio.
    EXPECT_EQ(chunks[0].source, AudioSource::microphone);
    EXPECT_EQ(chunks[0].samples.size(), 1u);
    EXPECT_EQ(chunks[1].source, AudioSource::systemAudio);
    EXPECT_EQ(chunks[1].samples.size(), 3u);
    EXPECT_TRUE(service->micSpeechDetected());  // flags stay as they were
}

TEST_F(VADServiceTest, PendingSpeechStartAndResetTable) {
    start(false);
    EXPECT_FALSE(service->pendingSpeechStart(AudioSource::systemAudio, kT0).has_value());
    feed(AudioSource::systemAudio, speech());
    // The run holds one second of audio, so speech that ends at kT0 began at kT0 - 1 s.
    feed(AudioSource::systemAudio, buffer(16000, 0.1f));
    EXPECT_EQ(service->pendingSpeechStart(AudioSource::systemAudio, kT0), kT0.addSecs(-1));
    EXPECT_FALSE(service->pendingSpeechStart(AudioSource::microphone, kT0).has_value());

    // Gives reset() one source with a run and one without, since both must come out empty.
    feedMic(silence(100));
    const int generation = service->streamGeneration();
    service->reset();
    // The chunk cut from the buffer is still pending until the sink has it: a recovery pass that
    // asks meanwhile must not take that speech for untranscribed audio.
    EXPECT_EQ(service->pendingSpeechStart(AudioSource::systemAudio, kT0.addSecs(5)), kT0.addSecs(-1));
    ASSERT_TRUE(waitForChunks(1));
    EXPECT_FALSE(service->pendingSpeechStart(AudioSource::systemAudio, kT0.addSecs(5)).has_value());
    for (AudioSource source : {AudioSource::microphone, AudioSource::systemAudio}) {
        EXPECT_FALSE(service->speechDetected(source));
        EXPECT_FALSE(service->wasSpeechDetected(source));
        EXPECT_TRUE(service->speechBuffer(source).empty());
        EXPECT_TRUE(service->vadBuffer(source).empty());
        EXPECT_TRUE(service->preRoll(source).samples.empty());
        EXPECT_FALSE(service->hasStreamState(source));
    }
    EXPECT_EQ(service->streamGeneration(), generation + 1);
}

TEST_F(VADServiceTest, DetectorLoadIsRetriedAtMostEveryTenMinutes) {
    failLoads = true;
    start(true);
    struct Step {
        double at;  // seconds since creation
        int loadsAfter;
    };
    // The ten minutes count from the last attempt, not from creation. After the retry at 600 s,
    // the one at 1199 s is a second too early and the one at 1200 s goes through.
    const Step steps[] = {{0, 1}, {599.9, 1}, {600, 2}, {700, 2}, {1199, 2}, {1200, 3}};
    for (const auto& step : steps) {
        // The time is passed in, so the manual clock stays where it is.
        service->ensureReady(kT0.addMSecs(static_cast<qint64>(step.at * 1000)));
        waitUntil([&] { return !service->isRetryInFlight(); });
        EXPECT_EQ(loads, step.loadsAfter) << step.at;
    }
    failLoads = false;
    // Fewer samples than a batch, so they would otherwise still be waiting when the detector
    // becomes ready.
    feedMic(silence(100));
    service->ensureReady(kT0.addSecs(1800));
    ASSERT_TRUE(waitUntil([&] { return service->isReady(); }));
    EXPECT_TRUE(service->vadBuffer(AudioSource::microphone).empty());  // discarded on recovery
    // Over ten minutes have passed, but a ready service does not load again, so the count stays at
    // four.
    service->ensureReady(kT0.addSecs(9000));
    QCoreApplication::processEvents();
    EXPECT_EQ(loads, 4);
}

TEST_F(VADServiceTest, DetectorSpeechStartOpensTheRunWithTheSecondBefore) {
    start(true);
    ASSERT_TRUE(service->isReady());
    feedMic(silence(), 5);  // 20,480 samples: the pre-roll keeps the last 16,000
    settle();
    feedMic(speech());
    settle();
    ASSERT_TRUE(service->micSpeechDetected());
    // The loud batch itself arrived before the verdict, so it went to the pre-roll too.
    EXPECT_EQ(service->speechBuffer(AudioSource::microphone).size(), 16000u);
    double speechSeconds = 0.0;
    // Connected after the first verdict, so only the next batch is measured: 4,096 / 16,000 =
    // 0.256 s.
    QObject::connect(service.get(), &VADService::speechSecondsDetected, [&](double s) { speechSeconds += s; });
    feedMic(speech());
    settle();
    EXPECT_EQ(service->speechBuffer(AudioSource::microphone).size(), 16000u + kBlock);
    EXPECT_DOUBLE_EQ(speechSeconds, kBlock / 16000.0);  // counted only while the trained detector hears speech
    feedMic(silence());
    settle();
    EXPECT_FALSE(service->micSpeechDetected());
    // The detector hears silence, but the run stays open and keeps its trailing audio until a cut.
    EXPECT_TRUE(service->wasSpeechDetected(AudioSource::microphone));
}

TEST_F(VADServiceTest, BatchesAreCutFromTheFrontOfTheWaitingAudio) {
    start(true);
    detector->setOpen(false);
    // One sample short of a batch, so nothing is queued yet.
    feedMic(silence(4095));
    EXPECT_EQ(service->pendingDetectorItems(AudioSource::microphone), 0);
    // Brings the total to 8,292 = 2 * 4,096 + 100. Both full batches go into one item, and the
    // last 100 samples wait for more audio.
    feedMic(silence(8292 - 4095));
    EXPECT_EQ(service->pendingDetectorItems(AudioSource::microphone), 1);
    EXPECT_EQ(service->vadBuffer(AudioSource::microphone).size(), 100u);
    detector->setOpen(true);
    settle();
    EXPECT_EQ(detector->calls(), 2);  // one item of two batches
}

TEST_F(VADServiceTest, FullQueueDropsTheNewestAndRestartsTheStream) {
    start(true);
    detector->setOpen(false);
    // With the gate closed no item can finish, so 32 feeds fill the queue exactly.
    feedMic(speech(), 32);
    ASSERT_EQ(service->pendingDetectorItems(AudioSource::microphone), 32);
    const int generation = service->channelGeneration(AudioSource::microphone);
    // The refused item leaves a gap in the stream. The generation therefore goes up, and the items
    // already queued belong to an older stream whose verdicts must not count, although they stay
    // in the queue until worked off.
    feedMic(speech());
    EXPECT_EQ(service->channelGeneration(AudioSource::microphone), generation + 1);
    EXPECT_FALSE(service->hasStreamState(AudioSource::microphone));
    EXPECT_EQ(service->pendingDetectorItems(AudioSource::microphone), 32);
    detector->setOpen(true);
    settle();
    // The 32 stale items heard speech but changed nothing.
    EXPECT_FALSE(service->micSpeechDetected());
    EXPECT_EQ(service->pendingDetectorItems(AudioSource::microphone), 0);
    // Speech in the new generation is judged as usual, so the restart leaves the source usable.
    feedMic(speech());
    settle();
    EXPECT_TRUE(service->micSpeechDetected());
    EXPECT_TRUE(service->hasStreamState(AudioSource::microphone));
}

// Audio that never got a speech decision is left to recovery as an urgent range, placed on the
// clock by the newest delivered sample (here at kT0), as the chunks cut from the same audio are.
TEST_F(VADServiceTest, AudioWithoutASpeechDecisionIsLeftToRecovery) {
    const auto ms = [](std::size_t samples) { return static_cast<qint64>(samples * 1000 / 16000); };
    {
        SCOPED_TRACE("a full queue: the refused item and every stale one");
        start(true);
        detector->setOpen(false);
        // All 33 blocks, the refused one and the 32 stale ones, join into a single range: 135,168
        // samples, or 8,448 ms, ending at kT0.
        feedMic(speech(), 33);
        detector->setOpen(true);
        settle();
        EXPECT_EQ(recovery->urgentRangeStore().records(),
                  (std::vector<RecoveryUrgentRange>{{AudioSource::microphone, kT0.addMSecs(-ms(33 * kBlock)), kT0}}));
        // Decided audio after it adds nothing.
        feedMic(speech(), 2);
        settle();
        EXPECT_EQ(recovery->urgentRangeStore().records().size(), 1u);
    }
    // The service holds a bare pointer to the recovery service, so it has to go before that is
    // replaced. The new folder and the new detector start the second part with no ranges and a
    // call count of zero.
    service.reset();
    recovery = std::make_unique<AudioRecoveryService>(recoveryFolder.filePath("second"));
    detector = std::make_shared<GatedDetector>();
    loads = 0;
    {
        SCOPED_TRACE("a failed batch: its own samples");
        start(true);
        detector->failCall(2);
        // Three batches in one item end at kT0, each 256 ms long. The second one fails, so its
        // range runs from kT0 - 512 ms to kT0 - 256 ms.
        feedMic(speech(3 * kBlock));
        ASSERT_TRUE(waitUntil([&] { return !recovery->urgentRangeStore().records().empty(); }));
        EXPECT_EQ(recovery->urgentRangeStore().records(),
                  (std::vector<RecoveryUrgentRange>{
                      {AudioSource::microphone, kT0.addMSecs(-ms(2 * kBlock)), kT0.addMSecs(-ms(kBlock))}}));
    }
}

TEST_F(VADServiceTest, ResetDiscardsWorkWaitingForTheDetector) {
    start(true);
    detector->setOpen(false);
    feedMic(speech(), 2);
    // Makes sure one batch is already inside the detector when the reset comes, so both kinds of
    // work are covered: the batch in progress and the one still waiting.
    ASSERT_TRUE(waitUntil([&] { return detector->calls() >= 1; }));
    service->reset();
    detector->setOpen(true);
    settle();
    // The held call does finish and hears speech, but its verdict belongs to the stream before the
    // reset and is dropped.
    EXPECT_FALSE(service->micSpeechDetected());
    EXPECT_EQ(detector->calls(), 1);  // the item ended without its second batch
    EXPECT_FALSE(service->hasStreamState(AudioSource::microphone));
}

TEST_F(VADServiceTest, FailedBatchIsSkippedAndTheNextUsesTheEarlierState) {
    start(true);
    // Set before any audio is fed, so the second call cannot slip past it.
    detector->failCall(2);
    detector->setOpen(false);
    feedMic(speech(3 * kBlock));
    detector->setOpen(true);
    settle();
    EXPECT_EQ(detector->calls(), 3);
    EXPECT_TRUE(service->micSpeechDetected());
    // Three calls but a count of two: the failed batch is not counted.
    EXPECT_EQ(service->logCounter(), 2);
}

// A voice-activity model file cut short in the models folder is set aside, so no later load reads
// it again, and fetched again from the configured address.
TEST(VoiceDetectorModelFile, AnUnreadableFileIsSetAsideAndFetchedAgain) {
    ensureCoreApplication();
    const std::string shared = sharedModelPath("silero-vad-v6.2.0.ggml.bin");
    // The test needs the real model file, since the loader has to accept what it fetches. Without
    // the file it is skipped, not failed.
    if (shared.empty()) GTEST_SKIP() << "../shared/models/silero-vad-v6.2.0.ggml.bin is absent";
    QFile source(QString::fromStdString(shared));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray model = source.readAll();
    QTemporaryDir dir;
    qputenv("QUORIX_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    AppSettings::useStoreFile(dir.filePath(QStringLiteral("settings.ini")));
    LoopbackHttpServer server;
    // Only one reply is queued, in line with the single request expected below.
    server.enqueueReply({200, model, "application/octet-stream", {}});
    AppSettings::setValue(SettingsKeys::vadModelBaseURL, server.url(QStringLiteral("/vad")).toString());
    // The temporary data folder starts out empty, so the models folder has to be made before the
    // broken file can be written.
    QDir().mkpath(speechModelsDirectory());
    const QString path = QDir(speechModelsDirectory()).filePath(QLatin1String(kVoiceDetectorModelFile));
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(model.left(model.size() / 2));
    // Closing writes out buffered data, so the loader finds the complete half on disk.
    broken.close();

    QObject context;
    std::optional<VoiceDetectorLoad> outcome;
    loadVoiceDetectorFromDataFolder(&context, [&](VoiceDetectorLoad loaded) { outcome = std::move(loaded); });
    // A minute instead of the default wait, because the load covers a failed read, a download and
    // a second read.
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 60000));
    // The message is built only when the check fails, so error() is not read from a successful
    // result.
    EXPECT_TRUE(outcome->has_value()) << outcome->error().toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    // The path requested from the server ends in a different file name from the one under which
    // shared models are kept.
    EXPECT_EQ(server.requests().front().path, QByteArray("/vad/ggml-silero-v6.2.0.bin"));
    QFile aside(path + QStringLiteral(".damaged"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The damaged half is kept unchanged beside the new file, which takes over the original name.
    EXPECT_EQ(aside.readAll(), model.left(model.size() / 2));
    QFile fetched(path);
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), model);
    // Both settings apply to the whole process and would otherwise point later tests at a deleted
    // folder.
    AppSettings::useStoreFile({});
    qunsetenv("QUORIX_DATA_DIR");
}

}  // namespace
}  // namespace quorix::test
