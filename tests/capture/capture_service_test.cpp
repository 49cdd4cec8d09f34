// The capture service on the scriptable audio layer, with time driven by a ManualClock.
#include "core/clock.h"
#include "capture/audio_capture_service.h"
#include "capture/capture_diagnostics.h"
#include "capture_test_support.h"
#include "platform/audio/fake_audio_input_system.h"
#include "platform/audio/fake_system_audio_backend.h"
#include "supervision/audio_heartbeat_store.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <sys/resource.h>

namespace quorix {
namespace {

using Script = FakeMicrophoneEngine::Script;

// Every stamp in these tests is expected as an offset from this instant. The manual clock starts
// here and moves only when told to, so a stamp equal to kStart was taken before any advance.
const QDateTime kStart(QDate(2025, 3, 14), QTime(9, 5, 7), Qt::UTC);
// Handed to the tap as this process's id. Stream 11 carries it and is expected to be left out,
// while stream 10 of process 4242 is recorded.
constexpr std::int64_t kOwnPid = 777;

// The service is built on the first call of service(), not in SetUp, so a test can first change
// devices, scripts or listener status and have the service meet them from its construction on.
class CaptureServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The shared clock is replaced before the tap and the service are made, so neither can
        // take a time from the real clock while it is being built.
        clock_ = std::make_shared<ManualClock>(kStart);
        Clock::setShared(clock_);
        // The store is one object for the whole process. Without the reset, session numbers and
        // stamps of an earlier test would carry over, and a first start would not be session 1.
        AudioHeartbeatStore::shared().resetForTesting();
        observer_.report = [this](const QString& description, const QString& category, const QVariantMap& extras) {
            // The lock lets a report arrive on a thread other than the test's; reportsIn takes the
            // same mutex before it reads.
            std::lock_guard guard(mutex_);
            reports_.push_back({description, category, extras});
        };
        setCaptureDiagnosticsObserver(&observer_);
        input_->setDevices({{1, QStringLiteral("Built-in Microphone")}, {2, QStringLiteral("USB Microphone")}});
        input_->setDefaultInput(1, false);
        backend_->setStreams({{10, 4242, true}, {11, kOwnPid, true}});
        tap_ = std::make_unique<SystemAudioTapService>(backend_, kOwnPid);
    }

    void TearDown() override {
        // A held engine start does not end until its engine is released, and destroying the
        // service may have to wait for it. Releasing every engine first keeps the reset below from
        // hanging.
        for (auto* engine : input_->engines()) engine->release();
        // The service holds a raw pointer to the tap, so it has to go first.
        service_.reset();
        tap_.reset();
        // The observer was registered by address and is a member of this fixture, so it must be
        // taken out before the fixture is destroyed.
        setCaptureDiagnosticsObserver(nullptr);
        Clock::setShared(nullptr);
    }

    // Builds the service with its collaborators on the first call and returns the same one
    // afterwards. After service_.reset() the next call builds a fresh one, wired to the same
    // recording fields of the fixture.
    AudioCaptureService& service() {
        if (!service_) {
            service_ = std::make_unique<AudioCaptureService>(
                AudioCaptureService::Dependencies{input_, tap_.get(), segments(), &AudioHeartbeatStore::shared()});
            CaptureCollaborators collaborators;
            collaborators.setCaptureStartedAt = [this](const QDateTime& at) { captureStartedAt_ = at; };
            collaborators.raiseAttention = [this](const QString& text, bool report) { attentions_.push_back({text, report}); };
            collaborators.setSystemAudioWriteFailureActive = [this](bool active) { writeFailureActive_ = active; };
            collaborators.systemAudioWriteSucceeded = [this] { ++writeSucceeded_; };
            collaborators.isPaused = [this] { return paused_; };
            service_->setCollaborators(collaborators);
            QObject::connect(service_.get(), &AudioCaptureService::audioBufferCaptured,
                             [this](const CapturedAudioBuffer& buffer) { handedOff_.push_back(buffer); });
        }
        return *service_;
    }

    QString segments() const { return dir_.filePath(QStringLiteral("Audio")); }

    // Waits until the start has finished, whether the microphone came up or failed. Tests with a
    // held engine call startCapture themselves, because there the task stays open until a release
    // or the time-out.
    void start() {
        auto task = service().startCapture();
        ASSERT_TRUE(test::waitUntil([&] { return task.isReady(); }));
    }

    // Moves the clock on and lets due waits, deadlines and continuations run.
    void advance(double seconds) {
        // The clock moves first, so that both ticks see the new time. The settle is real time, 30
        // ms, and does not move the manual clock.
        clock_->advance(seconds);
        service().tick();
        tap_->tick();
        test::settle(30);
    }

    // Lets a failed attempt come back and the restart reach its next wait, so the clock is not
    // moved before that wait has begun (on a busy machine this takes more than a moment).
    void awaitNextRestartWait() {
        ASSERT_TRUE(test::waitUntil([&] { return service().isMicRestartWaiting(); })) << "the restart never waited again";
    }

    // Counts every engine made so far, failed and stopped ones included, so a rise by one means
    // exactly one new start attempt.
    std::size_t engineCount() const { return input_->engines().size(); }

    std::vector<float> frames(std::size_t count, std::uint32_t channels, float value) const {
        // Holds one sample per frame and channel: 4096 frames of stereo give 8192 samples. As all
        // samples are equal, their RMS is the magnitude of the value itself.
        return std::vector<float>(count * channels, value);
    }

    struct Report {
        QString description;
        QString category;
        QVariantMap extras;
    };

    std::vector<Report> reportsIn(const QString& category) {
        // The matches are copied under the lock, so the caller can look at them while further
        // reports come in.
        std::lock_guard guard(mutex_);
        std::vector<Report> matching;
        for (const auto& report : reports_) {
            if (report.category == category) matching.push_back(report);
        }
        return matching;
    }

    // Declared first and therefore destroyed last, after the members that may still write into the
    // folder.
    QTemporaryDir dir_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<FakeAudioInputSystem> input_ = std::make_shared<FakeAudioInputSystem>();
    std::shared_ptr<FakeSystemAudioBackend> backend_ = std::make_shared<FakeSystemAudioBackend>();
    std::unique_ptr<SystemAudioTapService> tap_;
    std::unique_ptr<AudioCaptureService> service_;
    CaptureDiagnosticsObserver observer_;
    std::mutex mutex_;
    std::vector<Report> reports_;
    std::vector<std::pair<QString, bool>> attentions_;
    // Empty until a start stamps it, which tells "never called" from a call with some time.
    std::optional<QDateTime> captureStartedAt_;
    // Has three states: empty while the callback has not been called, then the last value passed.
    std::optional<bool> writeFailureActive_;
    int writeSucceeded_ = 0;
    bool paused_ = false;
    std::vector<CapturedAudioBuffer> handedOff_;
};

// Start and stop

TEST_F(CaptureServiceTest, AStartRunsTheMicrophoneAndTheSystemAudioAndStampsTheStart) {
    start();
    EXPECT_TRUE(service().isRecording());
    EXPECT_TRUE(service().hasAudioEngine());
    // The live generation is the number of the start whose engine is running, 0 if there is none.
    // Equal values mean that the newest start attempt is the one in use.
    EXPECT_EQ(service().liveMicGeneration(), service().micStartGeneration());
    EXPECT_EQ(input_->latestEngine()->tapBufferFrames(), 4096u);
    EXPECT_EQ(service().recordingIssueValue(), std::nullopt);
    EXPECT_TRUE(backend_->running());
    // Stream 11 was playing too, but it belongs to kOwnPid, so the app does not record its own
    // sound.
    EXPECT_EQ(tap_->recordedStreams(), std::vector<std::uint32_t>{10});
    EXPECT_EQ(service().systemAudioErrorMessageValue(), std::nullopt);
    EXPECT_EQ(captureStartedAt_, kStart);
    const auto heartbeat = AudioHeartbeatStore::shared().snapshot();
    EXPECT_TRUE(heartbeat.capturing);
    EXPECT_EQ(heartbeat.session, 1u);

    start();  // already recording: nothing new
    EXPECT_EQ(engineCount(), 1u);

    service().stopCapture(false);
    EXPECT_FALSE(service().isRecording());
    EXPECT_EQ(service().liveMicGeneration(), 0u);
    EXPECT_FALSE(service().hasAudioEngine());
    // The tap is stopped on its own time, so its work has to drain before the backend's state
    // means anything.
    tap_->waitUntilIdle();
    EXPECT_FALSE(backend_->running());
    // The session number rises at a start and at a stop: 1, then 2. Had the repeated start counted
    // as well, this would be 3.
    EXPECT_EQ(AudioHeartbeatStore::shared().snapshot().session, 2u);
}

TEST_F(CaptureServiceTest, EveryStopResetsSpeechDetectionAndLeavesItsBreadcrumb) {
    std::vector<QString> crumbs;
    observer_.breadcrumb = [&](BreadcrumbLevel, const QString& category, const QString& message) {
        if (category == QStringLiteral("audio")) crumbs.push_back(message);
    };
    int resets = 0;
    QObject::connect(&service(), &AudioCaptureService::speechDetectionResetRequested, [&] { ++resets; });
    // A stop counts even with nothing running, so it gives the first of the two resets and the
    // first "recording stopped".
    service().stopCapture(false);  // nothing was recording
    start();
    start();  // already recording: no second "recording started"
    service().stopCapture(false);
    EXPECT_EQ(resets, 2);
    // Two stops and one effective start, in call order. A second "recording started" here would
    // mean that the repeated start had not been ignored.
    EXPECT_EQ(crumbs, (std::vector<QString>{QStringLiteral("recording stopped"), QStringLiteral("recording started"),
                                            QStringLiteral("recording stopped")}));
}

TEST_F(CaptureServiceTest, MicrophoneBuffersAreConvertedWrittenAndHandedOn) {
    struct Case {
        const char* name;
        AudioStreamFormat format;
        std::size_t minimum;
        std::size_t maximum;
    };
    // At 48 kHz, 4096 frames last as long as 4096 / 3, about 1365 frames, at 16 kHz. The upper
    // bound leaves 32 frames of room; the lower one is loose because a resampler may hold some
    // frames back.
    const Case cases[] = {
        {"16 kHz mono passes through unconverted", {16000, 1}, 4096, 4096},
        {"48 kHz stereo becomes about a third of the frames", {48000, 2}, 1000, 1397},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A script gives two formats that have to agree, an optional start error, and a flag that
        // holds the start until release() is called. Setting it in each round makes the next
        // engine use this round's format.
        input_->scriptEngines({Script{c.format, c.format, std::nullopt, false}});
        handedOff_.clear();
        start();
        const auto buffer = frames(4096, c.format.channels, 0.25f);
        for (int i = 0; i < 4; ++i) input_->latestEngine()->deliver(buffer.data(), 4096, 1000 + std::uint64_t(i));
        ASSERT_TRUE(test::waitUntil([&] { return handedOff_.size() == 4; }));
        for (const auto& handed : handedOff_) {
            EXPECT_EQ(handed.source, AudioSource::microphone);
            // The upper bound holds for each buffer, but the lower one is checked on the last
            // alone, when a converter has had three buffers to fill up.
            EXPECT_LE(handed.samples->size(), c.maximum);
        }
        EXPECT_GE(handedOff_.back().samples->size(), c.minimum);
        const auto heartbeat = AudioHeartbeatStore::shared().snapshot();
        EXPECT_EQ(heartbeat.micCallback, kStart);
        EXPECT_EQ(heartbeat.micWriteSuccess, kStart);
        // This stamp is for content, not merely for a write; it is set because 0.25 lies far above
        // the silence threshold. All three stamps equal kStart as the clock has not moved.
        EXPECT_EQ(heartbeat.mic, kStart);
        service().stopCapture(false);
        // Lets this round's sidecar writing end before the next round starts in the same folder.
        service().waitForSidecars();
    }
}

TEST_F(CaptureServiceTest, BuffersOfAStoppedOrOlderEngineAreDropped) {
    input_->scriptEngines({Script{{16000, 1}, {16000, 1}, std::nullopt, false}});
    start();
    FakeMicrophoneEngine* first = input_->latestEngine();
    const auto buffer = frames(4096, 1, 0.5f);
    service().stopCapture(false);
    first->deliver(buffer.data(), 4096);  // a late buffer of the stopped engine
    // That something does not happen cannot be waited for, so the late buffer gets a fixed time in
    // which it could have come through.
    test::settle(50);
    EXPECT_TRUE(handedOff_.empty());
    // No audio file either: the buffer is dropped before a segment is opened for it, not merely
    // kept from the listeners.
    EXPECT_TRUE(QDir(segments()).entryList({QStringLiteral("*.caf")}).isEmpty());
}

TEST_F(CaptureServiceTest, SilenceIsWrittenWithoutAContentStampAndContentRunsAreTracked) {
    input_->scriptEngines({Script{{16000, 1}, {16000, 1}, std::nullopt, false}});
    start();
    FakeMicrophoneEngine* engine = input_->latestEngine();
    const auto silence = frames(4096, 1, 0.0f);
    // The threshold itself counts as content: these buffers set the content stamp below, while the
    // all-zero buffer does not.
    const auto quiet = frames(4096, 1, 0.0001f);  // RMS exactly at the threshold
    engine->deliver(silence.data(), 4096);
    test::settle(20);
    EXPECT_FALSE(AudioHeartbeatStore::shared().snapshot().mic);
    // The silent buffer was saved all the same, so the write stamp is set while the content stamp
    // stays empty.
    EXPECT_EQ(AudioHeartbeatStore::shared().snapshot().micWriteSuccess, kStart);
    engine->deliver(quiet.data(), 4096);
    clock_->advance(0.5);
    engine->deliver(quiet.data(), 4096);
    auto heartbeat = AudioHeartbeatStore::shared().snapshot();
    // The second quiet buffer came 0.5 s after the first, which is short enough to continue the
    // run: its start stays at kStart while the latest content moves to 500 ms.
    EXPECT_EQ(heartbeat.micRunStarted, kStart);
    EXPECT_EQ(heartbeat.mic, kStart.addMSecs(500));
    clock_->advance(1.5);
    engine->deliver(quiet.data(), 4096);
    heartbeat = AudioHeartbeatStore::shared().snapshot();
    // The clock is now at 0.5 + 1.5 = 2.0 s, and the last content was at 0.5 s. The gap of 1.5 s
    // ends the old run, so the new one starts at 2000 ms.
    EXPECT_EQ(heartbeat.micRunStarted, kStart.addMSecs(2000)) << "a gap of more than a second starts a new run";
}

TEST_F(CaptureServiceTest, AFailedMicrophoneStartStillRecordsSystemAudioAndSchedulesARestart) {
    // The first engine's two formats differ in rate, 48000 against 44100, which makes the start
    // fail before a tap is installed. The restart gets the default script and succeeds.
    input_->scriptEngines({Script{{48000, 2}, {44100, 2}, std::nullopt, false}, Script{}});
    start();
    EXPECT_TRUE(service().isRecording());
    EXPECT_EQ(service().errorMessage(), QStringLiteral("Microphone capture failed: Failed to create audio format for capture"));
    EXPECT_FALSE(input_->latestEngine()->tapInstalled()) << "no tap on an engine whose formats disagree";
    EXPECT_TRUE(service().hasMicRestartTask());
    EXPECT_TRUE(backend_->running());
    const auto captureReports = reportsIn(QStringLiteral("audio.capture"));
    ASSERT_EQ(captureReports.size(), 1u);
    EXPECT_EQ(captureReports[0].extras.value(QStringLiteral("source")).toString(), QStringLiteral("microphone"));

    advance(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return service().liveMicGeneration() != 0; }));
    EXPECT_EQ(engineCount(), 2u);
    // A restart that succeeds also removes the message left by the failed start.
    EXPECT_EQ(service().errorMessageValue(), std::nullopt);
}

TEST_F(CaptureServiceTest, RestartsWaitOneTwoFiveAndFifteenSecondsThenKeepTryingEveryThirty) {
    // With more starts than scripts the last script is used again, so this one entry makes every
    // attempt fail.
    input_->scriptEngines({Script{{48000, 1}, {48000, 1}, QStringLiteral("Device busy"), false}});
    start();
    ASSERT_EQ(engineCount(), 1u);
    awaitNextRestartWait();
    // Each: seconds to wait before the next attempt. The microphone is never given up on.
    for (const double wait : {1.0, 2.0, 5.0, 15.0, 30.0, 30.0}) {
        const std::size_t before = engineCount();
        // Stopping 0.1 s short and then adding the rest pins each wait from both sides: an attempt
        // may come neither early nor late.
        advance(wait - 0.1);
        EXPECT_EQ(engineCount(), before) << "attempt came before its " << wait << " s wait";
        advance(0.1);
        ASSERT_TRUE(test::waitUntil([&] { return engineCount() == before + 1; })) << "no attempt after " << wait << " s";
        // The next wait must have begun before the clock moves again, or the next advance would be
        // counted from the wrong moment.
        awaitNextRestartWait();
    }
    EXPECT_TRUE(service().hasMicRestartTask());
    EXPECT_EQ(service().errorMessage(), QStringLiteral("Mic restart failed: Device busy"));
    EXPECT_EQ(service().recordingIssue(), QStringLiteral("The microphone is not being recorded: Device busy."));
    // Said and reported once, after the quick attempts.
    ASSERT_EQ(attentions_.size(), 1u);
    EXPECT_TRUE(attentions_[0].first.startsWith(QStringLiteral("The microphone is delivering silence")));
    EXPECT_TRUE(attentions_[0].second);
    std::vector<Report> restartReports;
    for (const auto& report : reportsIn(QStringLiteral("audio.capture"))) {
        // The failed first start reports in the same category, so the restart report is picked out
        // by its phase.
        if (report.extras.value(QStringLiteral("phase")) == QStringLiteral("restart")) restartReports.push_back(report);
    }
    // Six restarts have failed by now, yet one report was made, so a microphone that stays away
    // does not flood the diagnostics.
    ASSERT_EQ(restartReports.size(), 1u);
    EXPECT_EQ(restartReports[0].extras.value(QStringLiteral("reason")).toString(), QStringLiteral("start failed"));
}

// The sound server is not there yet (or has gone away for long): no default input, no listener.
// Once the quick restarts have failed, the microphone must still start as soon as the server and
// a device appear, and the status says it does not record until then.
TEST_F(CaptureServiceTest, AMicrophoneThatAppearsLaterIsRecordedWithoutWaitingForTheNextRetry) {
    // Makes sure that the service is built by start() below, after the device and the listener
    // have been taken away.
    service_.reset();
    input_->setDefaultInput(0, false);
    input_->setListenerStatus(-6);
    // Formats without rate and channels stand for having no input device, which gives the message
    // checked below.
    input_->scriptEngines({Script{{0, 0}, {0, 0}, std::nullopt, false}});
    start();
    EXPECT_TRUE(service().isRecording());
    EXPECT_EQ(service().recordingIssue(),
              QStringLiteral("The microphone is not being recorded: No input device (or no sound server) is available."));
    EXPECT_FALSE(input_->latestEngine()->tapInstalled());
    awaitNextRestartWait();
    for (const double wait : {1.0, 2.0, 5.0, 15.0}) {
        advance(wait);
        awaitNextRestartWait();
    }
    const std::size_t before = engineCount();
    // The first start and the four restarts after 1, 2, 5 and 15 s make five engines. The next
    // regular retry would be 30 s away.
    ASSERT_EQ(before, 5u);

    input_->setListenerStatus(0);
    input_->setDefaultInput(1, false);
    input_->scriptEngines({Script{{48000, 1}, {48000, 1}, std::nullopt, false}});
    // At most five seconds pass in steps of one, far less than the 30 s wait, so a live microphone
    // here can only come from noticing the device. The result of waitUntil is not needed, as the
    // loop condition checks again.
    for (int second = 0; second < 5 && service().liveMicGeneration() == 0; ++second) {
        advance(1.0);
        test::waitUntil([&] { return service().liveMicGeneration() != 0; }, 2000);
    }
    ASSERT_NE(service().liveMicGeneration(), 0u) << "the microphone waited for the 30 s retry";
    EXPECT_EQ(service().activeInputDeviceName(), QStringLiteral("Built-in Microphone (Default)"));
    // A running engine is not yet proof of recording: the issue stays until a buffer has been
    // handled.
    EXPECT_FALSE(service().recordingIssue().isEmpty()) << "nothing has been recorded yet";
    const auto buffer = frames(4096, 1, 0.2f);
    input_->latestEngine()->deliver(buffer.data(), 4096);
    EXPECT_TRUE(test::waitUntil([&] { return service().recordingIssueValue() == std::nullopt; }));
}

// Saving fails (a data folder that cannot be written, a full disk): the status says so while it
// lasts and clears with the first buffer saved again; a stop clears it too.
TEST_F(CaptureServiceTest, MicrophoneSaveFailuresAreARecordingIssueUntilABufferIsSavedAgain) {
    input_->scriptEngines({Script{{16000, 1}, {16000, 1}, std::nullopt, false}});
    start();
    const std::uint32_t frames16k = input_->latestEngine()->tapBufferFrames();
    const auto buffer = frames(frames16k, 1, 0.3f);
    input_->latestEngine()->deliver(buffer.data(), frames16k);
    test::settle(30);
    EXPECT_EQ(service().recordingIssueValue(), std::nullopt);

    // The closed segment's sidecar is written on its own queue: let it land before the folder goes.
    service().closeMicSegment();
    service().waitForSidecars();
    const QString folder = segments();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A plain file under the folder's name makes it impossible to create anything beneath it.
    // Unlike removed write permission, this also works when the tests run as root.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    input_->latestEngine()->deliver(buffer.data(), frames16k);
    ASSERT_TRUE(test::waitUntil([&] { return service().recordingIssueValue().has_value(); }));
    EXPECT_EQ(service().recordingIssue(),
              QStringLiteral("Microphone audio failed to save. Check that the data folder is writable and has free space."));

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    input_->latestEngine()->deliver(buffer.data(), frames16k);
    // One saved buffer is enough to clear the issue.
    EXPECT_TRUE(test::waitUntil([&] { return !service().recordingIssueValue().has_value(); }));

    // With the segment closed, the next buffer has to open a new file, and that is what the
    // blocker prevents. A file already open could still take writes after its folder was removed.
    service().closeMicSegment();
    service().waitForSidecars();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    input_->latestEngine()->deliver(buffer.data(), frames16k);
    ASSERT_TRUE(test::waitUntil([&] { return service().recordingIssueValue().has_value(); }));
    service().stopCapture(false);
    // The folder is still blocked here, so it is the stop and not a successful save that clears
    // the issue.
    EXPECT_TRUE(test::waitUntil([&] { return !service().recordingIssueValue().has_value(); }));
}

// The pause rule counts buffers, so a buffer must last as long at every device rate.
TEST(MicTapBufferFrames, LastAsLongAs4096FramesAt48kHz) {
    // The count is rate * 4096 / 48000, rounded to the nearest: 44100 gives 3763.2 and so 3763,
    // 8000 gives 682.7 and so 683. An unknown rate of 0 falls back to 4096.
    const std::pair<double, std::uint32_t> cases[] = {
        {48000, 4096}, {16000, 1365}, {44100, 3763}, {96000, 8192}, {8000, 683}, {0, 4096},
    };
    for (const auto& [rate, frames] : cases) EXPECT_EQ(micTapBufferFrames(rate), frames) << rate;
}

TEST_F(CaptureServiceTest, ARestartThatSucceedsAfterTwoFailuresClearsTheMessage) {
    const Script failing{{48000, 1}, {48000, 1}, QStringLiteral("Device busy"), false};
    // The three failures are the first start and the restarts after 1 and 2 s; the restart after 5
    // s gets the fourth script and works.
    input_->scriptEngines({failing, failing, failing, Script{{48000, 1}, {48000, 1}, std::nullopt, false}});
    start();
    awaitNextRestartWait();
    advance(1.0);
    awaitNextRestartWait();
    advance(2.0);
    awaitNextRestartWait();
    advance(5.0);
    ASSERT_TRUE(test::waitUntil([&] { return service().liveMicGeneration() != 0; }));
    EXPECT_EQ(engineCount(), 4u);
    EXPECT_EQ(service().errorMessageValue(), std::nullopt);
    // Two failed restarts are too few to trouble the user; the notice comes only after the quick
    // attempts are used up.
    EXPECT_TRUE(attentions_.empty());
}

TEST_F(CaptureServiceTest, ASecondScheduleWithinASecondReplacesTheFirst) {
    start();
    const std::size_t before = engineCount();
    // On the test's time line this schedule at 0 s would fire at 1.0 s. The one at 0.5 s replaces
    // it and fires at 1.5 s, so at 1.1 s there is still no new engine.
    service().scheduleMicRestart(QStringLiteral("written mic silence"));
    advance(0.5);
    service().scheduleMicRestart(QStringLiteral("mic CAF write failure"));
    advance(0.6);  // the first schedule's second has passed
    EXPECT_EQ(engineCount(), before);
    advance(0.4);
    ASSERT_TRUE(test::waitUntil([&] { return engineCount() == before + 1; }));
    // Five more seconds bring no second engine, so the replaced schedule is really gone and not
    // merely late.
    advance(5);
    EXPECT_EQ(engineCount(), before + 1);
}

TEST_F(CaptureServiceTest, AStartThatTakesLongerThanTenSecondsTimesOutAndItsLateEngineIsDiscarded) {
    // The second engine is held too, so a restart after the time-out cannot go live and blur the
    // checks on the first one.
    input_->scriptEngines({Script{{48000, 1}, {48000, 1}, std::nullopt, true}, Script{{48000, 1}, {48000, 1}, std::nullopt, true}});
    auto task = service().startCapture();
    test::settle(30);
    // Kept now, because a later restart would make latestEngine() return another engine.
    FakeMicrophoneEngine* slow = input_->latestEngine();
    advance(9.9);
    EXPECT_FALSE(task.isReady());
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return task.isReady(); }));
    EXPECT_EQ(service().errorMessage(), QStringLiteral("Microphone capture failed: Audio engine start timed out"));
    // A microphone that times out does not end the recording; the start goes on without it.
    EXPECT_TRUE(service().isRecording());
    const std::uint64_t timedOutGeneration = service().micStartGeneration();
    slow->release();
    // The engine comes up after its time-out. Nobody waits for it any more, so it has to be
    // stopped, or it would keep the device open unseen.
    ASSERT_TRUE(test::waitUntil([&] { return slow->stopped(); }));
    EXPECT_NE(service().liveMicGeneration(), timedOutGeneration);
    EXPECT_FALSE(service().hasAudioEngine());
}

TEST_F(CaptureServiceTest, AStopWhileTheEngineBuildsDiscardsTheEngine) {
    input_->scriptEngines({Script{{48000, 1}, {48000, 1}, std::nullopt, true}});
    auto task = service().startCapture();
    test::settle(30);
    FakeMicrophoneEngine* building = input_->latestEngine();
    // The stop comes while the engine is still held, so the start has to notice after the release
    // that it has been superseded.
    service().stopCapture(false);
    building->release();
    ASSERT_TRUE(test::waitUntil([&] { return task.isReady(); }));
    ASSERT_TRUE(test::waitUntil([&] { return building->stopped(); }));
    EXPECT_FALSE(service().hasAudioEngine());
    EXPECT_FALSE(service().isRecording());
    EXPECT_EQ(service().liveMicGeneration(), 0u);
    EXPECT_FALSE(backend_->running()) << "a superseded start does not start the system audio";
}

TEST_F(CaptureServiceTest, ASystemAudioStartStillQueuedWhenTheServiceGoesAwayNeverRuns) {
    // Microphone starts that hang fill the service's worker threads, so the system-audio starts
    // that follow their time-outs wait in the queue behind them.
    input_->scriptEngines({Script{{48000, 1}, {48000, 1}, std::nullopt, true}});
    std::vector<QCoro::Task<void>> starts;
    for (int i = 0; i < 4; ++i) {
        starts.push_back(service().startCapture());
        // Waiting for each engine shows that this start has reached a worker thread and hangs
        // there before the next one is made.
        ASSERT_TRUE(test::waitUntil([&] { return engineCount() == std::size_t(i + 1); }));
    }
    // All four starts pass their 10 s limit at once and go on to the system audio, while their
    // workers are still held by the engines.
    advance(10.0);
    // The hung starts end only once the service is already going away.
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The release must come from another thread, because the reset below waits on this one for
        // the hung starts to end.
        for (auto* engine : input_->engines()) engine->release();
    });
    service_.reset();
    releaser.join();
    // A start that had slipped through would run on the tap's queue, so the queue is drained
    // before the backend is checked.
    tap_->waitUntilIdle();
    EXPECT_FALSE(backend_->running()) << "system audio started for a capture service that is gone";
}

// Devices

TEST_F(CaptureServiceTest, DefaultInputChangesRefreshTheNameAndRestartOnlyWhileRecording) {
    // Read on the monitor's queue, never on the main thread.
    ASSERT_TRUE(test::waitUntil([&] { return service().activeInputDeviceName() == QStringLiteral("Built-in Microphone (Default)"); }));
    EXPECT_EQ(service().availableInputDevices().size(), 2u);

    input_->setDefaultInput(2);
    ASSERT_TRUE(test::waitUntil([&] { return service().activeInputDeviceName() == QStringLiteral("USB Microphone (Default)"); }));
    // Nothing is being recorded, so a change of device updates the name and schedules no restart.
    EXPECT_FALSE(service().hasMicRestartTask());

    input_->setDefaultInput(9);  // not in the list
    ASSERT_TRUE(test::waitUntil([&] { return service().activeInputDeviceName() == QStringLiteral("System Default"); }));

    start();
    const std::uint64_t generation = service().liveMicGeneration();
    input_->setDefaultInput(1);
    input_->notifyListener();  // a repeated notification for the same device changes nothing more
    ASSERT_TRUE(test::waitUntil([&] { return service().hasMicRestartTask(); }));
    advance(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return service().liveMicGeneration() > generation; }));
    // The two notifications for device 1 led to a single restart: one engine from the start and
    // one from the restart.
    EXPECT_EQ(engineCount(), 2u);
}

TEST_F(CaptureServiceTest, AnEngineConfigurationChangeRestartsTheMicrophoneWhileRecording) {
    start();
    const std::uint64_t generation = service().liveMicGeneration();
    input_->latestEngine()->triggerConfigurationChange();
    ASSERT_TRUE(test::waitUntil([&] { return service().hasMicRestartTask(); }));
    advance(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return service().liveMicGeneration() > generation; }));

    service().stopCapture(false);
    // Called directly, since no running engine is left to send the change. It stands for a
    // notification that arrives after the stop.
    service().handleEngineConfigurationChange();
    EXPECT_FALSE(service().hasMicRestartTask());
}

// System audio

TEST_F(CaptureServiceTest, SystemAudioFailuresAreShownAndATapStartClearsThem) {
    // The failure is set to happen once, so the second start below goes through. The status -6
    // returns in the message.
    backend_->failStep(FakeSystemAudioBackend::Step::startMix, -6, 1);
    start();
    EXPECT_EQ(service().systemAudioErrorMessage(),
              QStringLiteral("System audio not captured: Starting the system-audio mix failed (status=-6)"));
    service().stopCapture(false);
    start();
    EXPECT_EQ(service().systemAudioErrorMessageValue(), std::nullopt);
}

TEST_F(CaptureServiceTest, NoOtherApplicationPlayingIsTheNormalStateAndShowsNothing) {
    // The one stream left is the app's own, so there is nothing to record, and that must not be
    // taken for a failure.
    backend_->setStreams({{11, kOwnPid, true}});
    start();
    EXPECT_EQ(service().systemAudioErrorMessageValue(), std::nullopt);
    EXPECT_TRUE(reportsIn(QStringLiteral("audio.capture")).empty());
}

TEST_F(CaptureServiceTest, SystemAudioSaveFailuresRaiseOneAttentionAndOneRecoveryNotice) {
    start();
    const QString folder = segments();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::vector<float> cycle(9600, 0.1f);  // 100 ms of 48 kHz stereo
    // Ten cycles make one second of audio in which each save is blocked, and still just one notice
    // may come of it.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(backend_->runCycle(cycle));
    ASSERT_TRUE(test::waitUntil([&] { return attentions_.size() == 1; }));
    // Gives a second, unwanted notice the time to turn up before the count is checked again.
    test::settle(30);
    EXPECT_EQ(attentions_.size(), 1u);
    EXPECT_EQ(attentions_[0].first,
              QStringLiteral("System audio failed to save. Check available disk space, then pause and resume recording."));
    // This notice is raised without the report flag, unlike the one for a silent microphone.
    EXPECT_FALSE(attentions_[0].second);
    EXPECT_EQ(writeFailureActive_, true);
    EXPECT_TRUE(AudioHeartbeatStore::shared().systemWriteFailure());
    EXPECT_GE(handedOff_.size(), 9u) << "unsaved buffers still go to speech detection";

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Three buffers are saved, but the recovery is told once: it marks the change from failing to
    // working, not each save.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(backend_->runCycle(cycle));
    ASSERT_TRUE(test::waitUntil([&] { return writeSucceeded_ == 1; }));
    test::settle(30);
    EXPECT_EQ(writeSucceeded_, 1);
}

TEST_F(CaptureServiceTest, AFullDiskSurfacesTheSaveFailureAndKeepsEarlierSegments) {
    input_->scriptEngines({Script{{16000, 1}, {16000, 1}, std::nullopt, false}});
    start();
    const auto buffer = frames(4096, 1, 0.3f);
    for (int i = 0; i < 4; ++i) input_->latestEngine()->deliver(buffer.data(), 4096);
    const std::vector<float> cycle(9600, 0.2f);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(backend_->runCycle(cycle));
    service().closeMicSegment();
    service().closeSystemSegment();
    service().waitForSidecars();
    const QStringList earlier = QDir(segments()).entryList({QStringLiteral("*.caf")}, QDir::Files, QDir::Name);
    ASSERT_EQ(earlier.size(), 2);
    // The names sort the microphone's file before the system audio's, so index 0 and 1 are relied
    // on here and at the end of the test.
    const auto systemBefore = test::readAudioFile(QDir(segments()).filePath(earlier[1]).toStdString()).samples.size();
    ASSERT_GT(systemBefore, 20000u);
    // The failure stamp is later required to be greater than the success stamp. On a clock that
    // stood still, both would be kStart.
    clock_->advance(1.0);

    // The disk fills up: files cannot grow past 16 KiB.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit limited = original;
    // Only the soft limit is lowered. A process without privileges could not raise the hard limit
    // again afterwards.
    limited.rlim_cur = 16 * 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    for (int i = 0; i < 6; ++i) input_->latestEngine()->deliver(buffer.data(), 4096);
    for (int i = 0; i < 40; ++i) backend_->runCycle(cycle);
    // The limit applies to the whole process, so it is lifted before the first ASSERT, which could
    // otherwise leave the test with the limit still in force.
    setrlimit(RLIMIT_FSIZE, &original);

    ASSERT_TRUE(test::waitUntil([&] { return !attentions_.empty(); }));
    EXPECT_EQ(attentions_[0].first,
              QStringLiteral("System audio failed to save. Check available disk space, then pause and resume recording."));
    EXPECT_EQ(service().recordingIssue(),
              QStringLiteral("Microphone audio failed to save. Check that the data folder is writable and has free space."));
    const auto heartbeat = AudioHeartbeatStore::shared().snapshot();
    ASSERT_TRUE(heartbeat.micWriteFailure);
    EXPECT_GT(*heartbeat.micWriteFailure, *heartbeat.micWriteSuccess);
    service().stopCapture(false);
    const auto mic = test::readAudioFile(QDir(segments()).filePath(earlier[0]).toStdString());
    // The closed segments must be untouched by the later failures: the microphone's still holds
    // its four buffers, 16384 samples.
    EXPECT_EQ(mic.samples.size(), 4u * 4096u);
    const auto system = test::readAudioFile(QDir(segments()).filePath(earlier[1]).toStdString());
    EXPECT_EQ(system.samples.size(), systemBefore);
}

// Recovery and diagnostics

TEST_F(CaptureServiceTest, RecoveryRestartsCaptureOnceAndNotWhilePaused) {
    start();
    paused_ = true;
    QCoro::waitFor(service().restartForPipelineRecovery());
    // While paused, the recovery returns without starting an engine, so the count stays at the one
    // from start().
    EXPECT_EQ(engineCount(), 1u);
    paused_ = false;
    // The restart's engine start is held, so the restart is surely still in flight below.
    input_->scriptEngines({Script{{48000, 1}, {48000, 1}, std::nullopt, true}, Script{{48000, 1}, {48000, 1}, std::nullopt, false}});
    auto recovery = service().restartForPipelineRecovery();
    // The flag is set before the restart first suspends. That is how the second call, made with no
    // wait in between, can see it and return.
    EXPECT_TRUE(service().isRecoveryRestartInFlight());
    auto second = service().restartForPipelineRecovery();  // already in flight: returns at once
    EXPECT_TRUE(second.isReady());
    ASSERT_TRUE(test::waitUntil([&] { return engineCount() == 2u; }));
    input_->latestEngine()->release();
    ASSERT_TRUE(test::waitUntil([&] { return recovery.isReady(); }));
    EXPECT_FALSE(service().isRecoveryRestartInFlight());
    EXPECT_TRUE(service().isRecording());
    // The engine of the first start and that of one recovery: neither the paused nor the
    // overlapping call made another.
    EXPECT_EQ(engineCount(), 2u);
}

TEST_F(CaptureServiceTest, AgesInTheZeroContentDiagnostic) {
    struct Case {
        std::optional<QDateTime> time;
        QString age;
    };
    // Ages are whole seconds, cut off and not rounded: 1500 ms gives 1. A time in the future gives
    // 0 instead of a negative age, and a missing one gives "unknown".
    const Case cases[] = {
        {std::nullopt, QStringLiteral("unknown")},
        {kStart.addMSecs(-1500), QStringLiteral("1")},
        {kStart.addSecs(5), QStringLiteral("0")},
        {kStart.addSecs(-90), QStringLiteral("90")},
    };
    for (const Case& c : cases) EXPECT_EQ(ageText(kStart, c.time), c.age);
}

}  // namespace
}  // namespace quorix
