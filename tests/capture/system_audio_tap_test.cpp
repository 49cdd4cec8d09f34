// The system-audio tap on the scriptable backend, with time driven by a ManualClock.
#include "core/clock.h"
#include "capture/capture_diagnostics.h"
#include "capture/system_audio_tap_service.h"
#include "platform/audio/fake_system_audio_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quorix {
namespace {

using Step = FakeSystemAudioBackend::Step;
constexpr std::int64_t kOwnPid = 777;
const QDateTime kStart(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

class TapTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<ManualClock>(kStart);
        Clock::setShared(clock_);
        backend_->setStreams({{10, 4242, true}, {11, kOwnPid, true}});
        tap_ = std::make_unique<SystemAudioTapService>(backend_, kOwnPid);
        tap_->setMessageHandler([this](std::optional<QString> message) {
            std::lock_guard guard(mutex_);
            messages_.push_back(message);
        });
        observer_.report = [this](const QString& description, const QString& category, const QVariantMap& extras) {
            std::lock_guard guard(mutex_);
            reports_.push_back({category, description, extras});
        };
        observer_.breadcrumb = [this](BreadcrumbLevel, const QString&, const QString& message) {
            std::lock_guard guard(mutex_);
            breadcrumbs_.push_back(message);
        };
        setCaptureDiagnosticsObserver(&observer_);
    }
    void TearDown() override {
        tap_.reset();
        setCaptureDiagnosticsObserver(nullptr);
        Clock::setShared(nullptr);
    }

    std::expected<void, SystemAudioTapError> start() {
        return tap_->start([this](std::span<const float> samples, std::uint64_t monotonicNanos) {
            std::lock_guard guard(mutex_);
            delivered_.emplace_back(samples.begin(), samples.end());
            times_.push_back(monotonicNanos);
        });
    }
    // Moves the clock in steps of at most one second so every due job runs at its own time.
    void advance(double seconds) {
        qint64 millis = std::llround(seconds * 1000);
        while (millis > 0) {
            const qint64 step = std::min<qint64>(1000, millis);
            clock_->set(clock_->now().addMSecs(step));
            tap_->tick();
            millis -= step;
        }
    }
    std::optional<std::optional<QString>> lastMessage() {
        std::lock_guard guard(mutex_);
        if (messages_.empty()) return std::nullopt;
        return messages_.back();
    }
    std::size_t deliveredCount() {
        std::lock_guard guard(mutex_);
        return delivered_.size();
    }
    std::vector<std::pair<QString, QVariantMap>> reportsIn(const QString& category) {
        std::lock_guard guard(mutex_);
        std::vector<std::pair<QString, QVariantMap>> matching;
        for (const auto& [cat, description, extras] : reports_) {
            if (cat == category) matching.emplace_back(description, extras);
        }
        return matching;
    }
    // A listener event, taken up by the control queue before time moves on.
    void event(SystemAudioBackend::Event event) {
        backend_->trigger(event);
        tap_->waitUntilIdle();
    }
    void streamsChange(std::vector<PlaybackStream> streams) {
        backend_->setStreams(std::move(streams));
        event(SystemAudioBackend::Event::streamsChanged);
    }
    // 100 ms of 48 kHz stereo.
    static std::vector<float> cycle(float value) { return std::vector<float>(9600, value); }

    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<FakeSystemAudioBackend> backend_ = std::make_shared<FakeSystemAudioBackend>();
    std::unique_ptr<SystemAudioTapService> tap_;
    CaptureDiagnosticsObserver observer_;
    std::mutex mutex_;
    std::vector<std::optional<QString>> messages_;
    std::vector<std::tuple<QString, QString, QVariantMap>> reports_;
    std::vector<QString> breadcrumbs_;
    std::vector<std::vector<float>> delivered_;
    std::vector<std::uint64_t> times_;
};

// Start, mix and stop.

TEST_F(TapTest, RecordsEveryOtherApplicationsStreamIntoOneMixOfOurOwnSink) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(tap_->isCapturing());
    EXPECT_EQ(backend_->lastMixDescription(), QStringLiteral("Quorix System Audio"));
    EXPECT_EQ(backend_->recordings(), std::vector<std::uint32_t>{10}) << "our own stream 11 is not recorded";
    EXPECT_EQ(tap_->recordedStreams(), std::vector<std::uint32_t>{10});
    EXPECT_TRUE(backend_->hasListener());

    ASSERT_TRUE(backend_->runCycle(cycle(0.25f), 5555));
    ASSERT_TRUE(backend_->runCycle({0.5f}));  // half a stereo frame: nothing to convert
    ASSERT_EQ(deliveredCount(), 1u);
    EXPECT_LE(delivered_[0].size(), 9600u / 2 / 3 + 32);
    EXPECT_EQ(times_[0], 5555u);
}

TEST_F(TapTest, ASecondStartKeepsTheFirstHandler) {
    ASSERT_TRUE(start());
    int second = 0;
    ASSERT_TRUE(tap_->start([&](std::span<const float>, std::uint64_t) { ++second; }));
    EXPECT_EQ(backend_->mixStarts(), 1);
    backend_->runCycle(cycle(0.1f));
    EXPECT_EQ(deliveredCount(), 1u);
    EXPECT_EQ(second, 0);
}

TEST_F(TapTest, NothingIsDeliveredAfterAStop) {
    ASSERT_TRUE(start());
    backend_->runCycle(cycle(0.1f));
    tap_->stop(false);
    backend_->runCycle(cycle(0.1f));  // a block racing the teardown
    tap_->waitUntilIdle();
    EXPECT_EQ(deliveredCount(), 1u);
    EXPECT_FALSE(backend_->running());
    EXPECT_FALSE(tap_->isCapturing());
    EXPECT_FALSE(backend_->hasListener());
}

// Streams join and leave the running mix one at a time, at once, and the mix is never restarted
// for them: a stream that keeps playing keeps being recorded.
TEST_F(TapTest, StreamsJoinAndLeaveTheRunningMixAtOnce) {
    backend_->setStreams({{11, kOwnPid, true}});
    ASSERT_TRUE(start()) << "with nothing else playing the mix runs and waits";
    EXPECT_TRUE(tap_->recordedStreams().empty());

    streamsChange({{11, kOwnPid, true}, {12, 5000, true}});
    EXPECT_EQ(tap_->recordedStreams(), std::vector<std::uint32_t>{12}) << "recorded without waiting for the clock";
    streamsChange({{11, kOwnPid, true}, {12, 5000, true}, {13, 6000, false}, {14, kOwnPid, true}});
    EXPECT_EQ(tap_->recordedStreams(), (std::vector<std::uint32_t>{12, 13}));
    streamsChange({{11, kOwnPid, true}, {13, 6000, true}});
    EXPECT_EQ(tap_->recordedStreams(), std::vector<std::uint32_t>{13});
    EXPECT_EQ(backend_->releases(), std::vector<std::uint32_t>{12});
    EXPECT_EQ(backend_->mixStarts(), 1);

    // The server drops a stream it moves to another sink: it is recorded again there.
    backend_->dropRecordedStream(13);
    tap_->waitUntilIdle();
    EXPECT_EQ(backend_->recordings(), (std::vector<std::uint32_t>{12, 13, 13}));
    EXPECT_EQ(backend_->mixStarts(), 1);
}

// A stream the server refused is tried again by the watchdog's next look, without an event.
TEST_F(TapTest, AStreamThatCouldNotBeRecordedIsTriedAgainAtTheNextWatchdogTick) {
    backend_->failStep(Step::recordStream, -2, 1);
    ASSERT_TRUE(start());
    EXPECT_TRUE(tap_->recordedStreams().empty());
    advance(SystemAudioTapService::kWatchdogPeriod);
    EXPECT_EQ(tap_->recordedStreams(), std::vector<std::uint32_t>{10});
}

TEST_F(TapTest, LeftOverSinksOfAnEarlierRunAreRemovedBeforeTheNewOneIsMade) {
    backend_->addSink(50, QStringLiteral("Quorix System Audio"));
    backend_->addSink(51, QStringLiteral("Quorix System Audio"));
    backend_->addSink(52, QStringLiteral("Quorix System Audio Other"));
    backend_->addSink(53, QString());
    ASSERT_TRUE(start());
    EXPECT_EQ(backend_->unloadedSinks(), (std::vector<std::uint32_t>{50, 51}));
}

TEST_F(TapTest, AMixFormatThatCannotBeConvertedFailsTheStartAndStopsTheMix) {
    backend_->setMixFormat({48000, 0});
    const auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, SystemAudioTapError::Kind::formatConversionFailed);
    EXPECT_FALSE(backend_->running());
    EXPECT_FALSE(tap_->isCapturing());
}

// Rebuilds.

// The quick attempts come after 2, 5 and 15 s; when they run out the user is told once, and the
// mix is still tried every 30 s (a sound server that went away for a while comes back).
TEST_F(TapTest, AMixThatStopsIsRetriedAfterTwoFiveAndFifteenSecondsThenEveryThirtyUntilItRuns) {
    ASSERT_TRUE(start());
    backend_->failStep(Step::startMix, -5, 6);
    event(SystemAudioBackend::Event::mixFailed);
    EXPECT_EQ(backend_->mixStarts(), 2) << "the first rebuild runs at once";
    for (const double wait : {2.0, 5.0, 15.0, 30.0, 30.0}) {
        const int attempts = backend_->mixStarts();
        advance(wait - 0.5);
        EXPECT_EQ(backend_->mixStarts(), attempts) << "attempt before its " << wait << " s wait";
        advance(0.5);
        EXPECT_EQ(backend_->mixStarts(), attempts + 1) << "no attempt after " << wait << " s";
    }
    EXPECT_EQ(backend_->mixStarts(), 7);
    EXPECT_FALSE(tap_->isCapturing());
    EXPECT_EQ(lastMessage(), std::optional<std::optional<QString>>(QStringLiteral(
                                 "System audio stopped after mix stopped: Starting the system-audio mix failed (status=-5)")));
    EXPECT_EQ(reportsIn(QStringLiteral("audio.tap.rebuild")).size(), 1u) << "reported once, not at every retry";

    advance(30);
    EXPECT_TRUE(tap_->isCapturing());
    EXPECT_EQ(tap_->recordedStreams(), std::vector<std::uint32_t>{10});
    EXPECT_EQ(lastMessage(), std::optional<std::optional<QString>>(std::optional<QString>()));
}

// With no sound server at launch the start fails; it stays wanted and is tried again, with the
// streams that already play, as soon as an attempt finds the server.
TEST_F(TapTest, AStartThatFailedForWantOfASoundServerIsTriedAgainUntilTheServerAnswers) {
    backend_->failStep(Step::addListener, -6, 3);
    backend_->failStep(Step::startMix, -6, 3);
    const auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, SystemAudioTapError::Kind::mixStartFailed);
    advance(2.0 + 5.0);
    EXPECT_FALSE(tap_->isCapturing());
    advance(15.0);
    EXPECT_TRUE(tap_->isCapturing());
    EXPECT_TRUE(backend_->hasListener());
    EXPECT_EQ(tap_->recordedStreams(), std::vector<std::uint32_t>{10});

    // A stop ends the retries of a start that keeps failing.
    tap_->stop(false);
    tap_->waitUntilIdle();
    backend_->failStep(Step::startMix, -6, 100);
    ASSERT_FALSE(start());
    tap_->stop(false);
    tap_->waitUntilIdle();
    const int starts = backend_->mixStarts();
    advance(120);
    EXPECT_EQ(backend_->mixStarts(), starts);
}

TEST_F(TapTest, ARebuildThatSucceedsAfterOneFailureClearsTheMessageAndRecordsTheStreamsAgain) {
    ASSERT_TRUE(start());
    backend_->failStep(Step::startMix, -9, 1);
    event(SystemAudioBackend::Event::mixFailed);
    EXPECT_FALSE(tap_->isCapturing());
    advance(2.0);
    EXPECT_TRUE(tap_->isCapturing());
    EXPECT_EQ(tap_->recordedStreams(), std::vector<std::uint32_t>{10});
    EXPECT_EQ(lastMessage(), std::optional<std::optional<QString>>(std::optional<QString>()));
    std::lock_guard guard(mutex_);
    EXPECT_NE(std::find(breadcrumbs_.begin(), breadcrumbs_.end(), QStringLiteral("tap rebuilt (1 streams)")), breadcrumbs_.end());
}

// A rebuild does what a start does: it removes left-over sinks and installs a listener whose
// installation failed before.
TEST_F(TapTest, ARebuildRemovesLeftOversAndInstallsAListenerThatFailedAtStart) {
    backend_->failStep(Step::addListener, -3, 1);
    ASSERT_TRUE(start());
    EXPECT_FALSE(backend_->hasListener());
    backend_->addSink(60, QStringLiteral("Quorix System Audio"));
    // The mix stays silent while another application plays: the watchdog rebuilds it.
    advance(SystemAudioTapService::kSilenceThreshold);
    ASSERT_EQ(backend_->mixStarts(), 2);
    EXPECT_EQ(backend_->unloadedSinks(), std::vector<std::uint32_t>{60});
    EXPECT_TRUE(backend_->hasListener());
}

TEST_F(TapTest, AStartThatFailedIsTriedAgainWhenAStreamAppears) {
    backend_->failStep(Step::startMix, -5, 1);
    ASSERT_FALSE(start());
    streamsChange({{10, 4242, true}, {12, 5000, true}});
    EXPECT_TRUE(tap_->isCapturing());
    EXPECT_EQ(tap_->recordedStreams(), (std::vector<std::uint32_t>{10, 12}));
}

// Silence watchdog.

TEST_F(TapTest, ADeafTapIsRebuiltThreeTimesThenTheSilenceIsShownOnce) {
    ASSERT_TRUE(start());
    // Another app plays, the tap delivers only zeros. Ticks every 5 s.
    std::vector<int> rebuildTimes;
    for (int second = 5; second <= 200; second += 5) {
        const int before = backend_->mixStarts();
        advance(5);
        backend_->runCycle(cycle(0.0f));
        if (backend_->mixStarts() > before) rebuildTimes.push_back(second);
    }
    EXPECT_EQ(rebuildTimes, (std::vector<int>{20, 40, 60}));
    const auto silent = reportsIn(QStringLiteral("audio.tap.silent"));
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].first,
              QStringLiteral("System audio delivered only silence for 20 s while another application was playing; 3 rebuild(s) did not help"));
    EXPECT_EQ(silent[0].second.value(QStringLiteral("rebuilds")).toLongLong(), 3);
    ASSERT_TRUE(lastMessage() && *lastMessage());
    EXPECT_TRUE((*lastMessage())->startsWith(QStringLiteral("System audio is silent")));

    // Sound comes back: the message clears and the count resets.
    backend_->runCycle(cycle(0.3f));
    advance(5);
    ASSERT_TRUE(lastMessage());
    EXPECT_FALSE(*lastMessage());
    EXPECT_EQ(tap_->silenceRebuildCount(), 0);
}

TEST_F(TapTest, AfterAudioWasHeardADeafTapIsRebuiltAtMostEveryTenMinutes) {
    ASSERT_TRUE(start());
    backend_->runCycle(cycle(0.3f));
    advance(5);
    EXPECT_TRUE(tap_->everHeardAudioThisSession());
    tap_->stop(true);  // a recovery restart keeps the memory of heard audio
    ASSERT_TRUE(start());
    const int starts = backend_->mixStarts();
    for (int second = 5; second <= 900; second += 5) {
        advance(5);
    }
    EXPECT_EQ(backend_->mixStarts() - starts, 4) << "three rebuilds, then one more after 600 s";
    EXPECT_TRUE(reportsIn(QStringLiteral("audio.tap.silent")).empty());
}

TEST_F(TapTest, ASilentTapIsLeftAloneWhenNoOtherAppPlays) {
    backend_->setStreams({{10, 4242, false}, {11, kOwnPid, true}});
    ASSERT_TRUE(start());
    advance(120);
    EXPECT_EQ(backend_->mixStarts(), 1);
    EXPECT_EQ(tap_->lastOtherOutputSeenAt(), std::nullopt);
}

}  // namespace
}  // namespace quorix
