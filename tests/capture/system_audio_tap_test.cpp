// The system-audio tap on the scriptable backend, with time driven by a ManualClock.
#include "core/clock.h"
#include "capture/capture_diagnostics.h"
#include "capture/system_audio_tap_service.h"
#include "platform/audio/fake_system_audio_backend.h"

#include <gtest/gtest.h>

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
        backend_->setProcesses({{10, 4242, true}, {11, kOwnPid, true}});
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
        return tap_->start([this](std::span<const float> samples, std::uint64_t hostTime) {
            std::lock_guard guard(mutex_);
            delivered_.emplace_back(samples.begin(), samples.end());
            hostTimes_.push_back(hostTime);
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
    void changeOutput() {
        backend_->triggerDefaultOutputChange();
        tap_->waitUntilIdle();
    }
    void changeProcessList() {
        backend_->triggerProcessListChange();
        tap_->waitUntilIdle();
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
    std::vector<std::uint64_t> hostTimes_;
};

// MARK: - Start, I/O and stop

TEST_F(TapTest, TapsEveryOtherApplicationThroughANamedDevice) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(tap_->isCapturing());
    const auto tapDescription = backend_->lastTapDescription();
    EXPECT_EQ(tapDescription.processes, std::vector<AudioObjectId>{10});
    EXPECT_EQ(tapDescription.name, QStringLiteral("Quorix System Audio Tap"));
    EXPECT_TRUE(tapDescription.mixdownToStereo);
    EXPECT_FALSE(tapDescription.muted);
    const auto aggregate = backend_->lastAggregateDescription();
    EXPECT_EQ(aggregate.name, QStringLiteral("Quorix System Audio"));
    EXPECT_TRUE(aggregate.uid.startsWith(QStringLiteral("com.quorix.app.tap.")));
    EXPECT_EQ(aggregate.mainSubDeviceUid, QStringLiteral("device-1"));
    EXPECT_EQ(aggregate.tapUid, QStringLiteral("tap-%1").arg(100));
    EXPECT_TRUE(backend_->hasListeners());

    ASSERT_TRUE(backend_->runCycle(cycle(0.25f), {}, 5555, true));
    ASSERT_TRUE(backend_->runCycle(cycle(0.25f), {}, 0, false));
    ASSERT_EQ(deliveredCount(), 2u);
    EXPECT_LE(delivered_[0].size(), 9600u / 2 / 3 + 32);
    EXPECT_EQ(hostTimes_[0], 5555u);
    EXPECT_EQ(hostTimes_[1], 0u) << "a cycle without a valid host time delivers host time 0";
}

TEST_F(TapTest, ASecondStartKeepsTheFirstHandler) {
    ASSERT_TRUE(start());
    int second = 0;
    ASSERT_TRUE(tap_->start([&](std::span<const float>, std::uint64_t) { ++second; }));
    EXPECT_EQ(backend_->tapCreations(), 1);
    backend_->runCycle(cycle(0.1f));
    EXPECT_EQ(deliveredCount(), 1u);
    EXPECT_EQ(second, 0);
}

TEST_F(TapTest, NothingIsDeliveredAfterAStop) {
    ASSERT_TRUE(start());
    backend_->runCycle(cycle(0.1f));
    tap_->stop(false);
    backend_->runCycle(cycle(0.1f));  // a cycle racing the teardown
    tap_->waitUntilIdle();
    EXPECT_EQ(deliveredCount(), 1u);
    EXPECT_FALSE(backend_->running());
    EXPECT_FALSE(tap_->isCapturing());
    EXPECT_FALSE(backend_->hasListeners());
}

TEST_F(TapTest, CyclesTooShortForAFrameDeliverNothingAndPlanarInputIsMixed) {
    ASSERT_TRUE(start());
    backend_->runCycle({0.5f});  // four bytes: less than one stereo frame
    EXPECT_EQ(deliveredCount(), 0u);
    tap_->stop(false);
    tap_->waitUntilIdle();

    backend_->setTapFormat({48000, TapStreamFormat::kFormatFlagIsFloat | TapStreamFormat::kFormatFlagIsNonInterleaved, 4, 2, 32});
    ASSERT_TRUE(start());
    for (int i = 0; i < 5; ++i) backend_->runCycle(std::vector<float>(4800, 0.6f), {std::vector<float>(4800, 0.2f)});
    ASSERT_GE(deliveredCount(), 1u);
    EXPECT_NEAR(delivered_.back()[delivered_.back().size() / 2], 0.4f, 0.01f);
}

TEST_F(TapTest, WithOnlyOurOwnAudioTheStartFailsAndAWaitingTapStartsWhenAnotherAppPlays) {
    backend_->setProcesses({{11, kOwnPid, true}});
    const auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().description(), QStringLiteral("No other application is playing audio yet — capture starts when one does"));
    EXPECT_TRUE(backend_->hasListeners()) << "the tap stays armed";
    backend_->setProcesses({{11, kOwnPid, true}, {12, 5000, true}});
    changeProcessList();
    advance(2.9);
    EXPECT_FALSE(tap_->isCapturing());
    advance(0.1);
    EXPECT_TRUE(tap_->isCapturing());
    EXPECT_EQ(tap_->tappedProcessObjects(), std::vector<AudioObjectId>{12});
}

TEST_F(TapTest, LeftOverDevicesOfAnEarlierRunAreRemovedBeforeTheNewOneIsMade) {
    backend_->addDevice(50, QStringLiteral("Quorix System Audio"));
    backend_->addDevice(51, QStringLiteral("Quorix System Audio"));
    backend_->addDevice(52, QStringLiteral("Quorix System Audio Other"));
    backend_->addDevice(53, std::nullopt);
    ASSERT_TRUE(start());
    EXPECT_EQ(backend_->destroyedDevices(), (std::vector<AudioObjectId>{50, 51}));
}

// MARK: - Rebuilds

TEST_F(TapTest, AFailingRebuildIsRetriedAfterTwoFiveAndFifteenSecondsThenGivesUp) {
    ASSERT_TRUE(start());
    backend_->failStep(Step::createAggregateDevice, -5, 4);
    changeOutput();
    const int before = backend_->tapCreations();
    for (const double wait : {2.0, 2.0, 5.0, 15.0}) {
        const int attempts = backend_->tapCreations();
        advance(wait - 0.5);
        EXPECT_EQ(backend_->tapCreations(), attempts) << "attempt before its " << wait << " s wait";
        advance(0.5);
        EXPECT_EQ(backend_->tapCreations(), attempts + 1) << "no attempt after " << wait << " s";
    }
    advance(60);
    EXPECT_EQ(backend_->tapCreations(), before + 4);
    EXPECT_EQ(lastMessage(), std::optional<std::optional<QString>>(QStringLiteral(
                                 "System audio stopped after default output device changed: "
                                 "Loading the Quorix System Audio sink failed (status=-5)")));
    EXPECT_EQ(reportsIn(QStringLiteral("audio.tap.rebuild")).size(), 1u);
}

TEST_F(TapTest, ARebuildThatSucceedsAfterOneFailureClearsTheMessage) {
    ASSERT_TRUE(start());
    backend_->failStep(Step::startDevice, -9, 1);
    changeOutput();
    advance(2.0);
    EXPECT_FALSE(tap_->isCapturing());
    advance(2.0);
    EXPECT_TRUE(tap_->isCapturing());
    EXPECT_EQ(lastMessage(), std::optional<std::optional<QString>>(std::optional<QString>()));
    std::lock_guard guard(mutex_);
    EXPECT_NE(std::find(breadcrumbs_.begin(), breadcrumbs_.end(), QStringLiteral("tap rebuilt (1 processes)")), breadcrumbs_.end());
}

TEST_F(TapTest, OutputChangesOneSecondApartCauseOneRebuild) {
    ASSERT_TRUE(start());
    changeOutput();
    advance(1.0);
    changeOutput();
    advance(1.9);
    EXPECT_EQ(backend_->tapCreations(), 1);
    advance(0.1);
    EXPECT_EQ(backend_->tapCreations(), 2);
    advance(10);
    EXPECT_EQ(backend_->tapCreations(), 2);
}

TEST_F(TapTest, ProcessListChangesRebuildOnlyForANewSetAndAtMostEveryFifteenSeconds) {
    ASSERT_TRUE(start());
    // Our own process coming and going leaves the set unchanged.
    backend_->setProcesses({{10, 4242, true}, {11, kOwnPid, true}, {19, kOwnPid, true}});
    changeProcessList();
    advance(5);
    EXPECT_EQ(backend_->tapCreations(), 1);

    backend_->setProcesses({{10, 4242, true}, {12, 5000, true}});
    changeProcessList();
    advance(3);
    EXPECT_EQ(backend_->tapCreations(), 2);  // the first rebuild: 3 s after the change
    advance(5);
    backend_->setProcesses({{10, 4242, true}, {12, 5000, true}, {13, 6000, true}});
    changeProcessList();
    advance(3);  // taken up 8 s after the last rebuild: 7 s of spacing left
    EXPECT_EQ(backend_->tapCreations(), 2);
    advance(6.5);
    EXPECT_EQ(backend_->tapCreations(), 2);
    advance(0.5);  // 15 s after the previous process-list rebuild
    EXPECT_EQ(backend_->tapCreations(), 3);
    EXPECT_EQ(tap_->tappedProcessObjects().size(), 3u);
}

// MARK: - Silence watchdog

TEST_F(TapTest, ADeafTapIsRebuiltThreeTimesThenTheSilenceIsShownOnce) {
    ASSERT_TRUE(start());
    // Another app plays, the tap delivers only zeros. Ticks every 5 s.
    std::vector<int> rebuildTimes;
    for (int second = 5; second <= 200; second += 5) {
        const int before = backend_->tapCreations();
        advance(5);
        backend_->runCycle(cycle(0.0f));
        if (backend_->tapCreations() > before) rebuildTimes.push_back(second);
    }
    EXPECT_EQ(rebuildTimes, (std::vector<int>{20, 40, 60}));
    const auto silent = reportsIn(QStringLiteral("audio.tap.silent"));
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].first,
              QStringLiteral("System audio tap delivered only silence for 20 s while another application was playing; 3 rebuild(s) did not help"));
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
    int rebuilds = 0;
    for (int second = 5; second <= 900; second += 5) {
        const int before = backend_->tapCreations();
        advance(5);
        if (backend_->tapCreations() > before) ++rebuilds;
    }
    EXPECT_EQ(rebuilds, 4) << "three rebuilds, then one more after 600 s";
    EXPECT_TRUE(reportsIn(QStringLiteral("audio.tap.silent")).empty());
}

TEST_F(TapTest, ASilentTapIsLeftAloneWhenNoOtherAppPlays) {
    backend_->setProcesses({{10, 4242, false}});
    ASSERT_TRUE(start());
    advance(120);
    EXPECT_EQ(backend_->tapCreations(), 1);
    EXPECT_EQ(tap_->lastOtherOutputSeenAt(), std::nullopt);
}

}  // namespace
}  // namespace quorix
