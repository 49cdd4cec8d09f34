// The health monitor driven through scripted pipelines: a ManualClock, a heartbeat store of the
// test's own and service flags the test sets. Recovery commands are recorded; each finishes when
// the test says so.
#include "oversight/pipeline_health_service.h"

#include "supervision/audio_heartbeat_store.h"
#include "oversight/mic_content_monitor.h"
#include "oversight_test_support.h"
#include "support/core_application.h"
#include "support/error_report_capture.h"
#include "support/event_loop.h"
#include "support/message_capture.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

using test::ErrorReportCapture;
using test::ManualClockScope;

// Drives the health service tick by tick and checks which faults it names, which recovery commands
// it issues and when its banner goes up and comes down. A test sets a flag or a heartbeat, then
// run() moves the manual clock 30 s, records microphone sound and calls tick(); the service reads
// the flags through probes and sends its recovery work back through command(). The store is
// shared, with the tests writing what the service reads. Clock, heartbeat and tick must come in
// that order, since a tick judges the age of what was recorded before it.
struct Flags {
    // The defaults describe a recording pipeline with nothing wrong, so a test changes just the
    // flag for the fault it wants and sets it back to let the pipeline recover.
    bool paused = false;
    bool recording = true;
    bool breakerOpen = false;
    bool systemError = false;
    bool vadReady = true;
    std::optional<QDateTime> otherOutput;
};

class PipelineHealth : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        PipelineHealthProbes probes;
        probes.isPaused = [this] { return flags.paused; };
        probes.isRecording = [this] { return flags.recording; };
        probes.isTranscriptionUnavailable = [this] { return flags.breakerOpen; };
        probes.hasSystemAudioError = [this] { return flags.systemError; };
        probes.isVoiceDetectionReady = [this] { return flags.vadReady; };
        probes.lastOtherOutputSeenAt = [this] { return flags.otherOutput; };
        probes.ensureVoiceDetectionReady = [this](const QDateTime&) { ++modelRetries; };
        probes.retryDiarizationInit = [this](const QDateTime&) { ++modelRetries; };
        probes.reloadModel = [this](std::function<void()> done) { command(QStringLiteral("reloadModel"), std::move(done)); };
        probes.restartCapture = [this](std::function<void()> done) {
            command(QStringLiteral("restartCapture"), std::move(done));
        };
        probes.scheduleMicRestart = [this](const QString& reason) { micRestarts << reason; };
        service.setProbes(probes);
        // Capture started an hour ago and the microphone saves sound.
        service.setCaptureStartedAt(now().addSecs(-3600));
        store.markCaptureStarted(now().addSecs(-3600));
    }

    QDateTime now() const { return clock.clock->now(); }
    // The seconds since the test began.
    double elapsed() const { return secondsBetween(begin, now()); }

    // Records the command with the seconds elapsed, then either finishes it inside the call or
    // holds its callback, which leaves the service with a recovery in flight.
    void command(const QString& name, std::function<void()> done) {
        commands.push_back({name, elapsed()});
        if (finishCommands) {
            done();
        } else {
            // There is room for one callback: a second held command overwrites the first, so a
            // test that needs the earlier one copies it before going on.
            pendingDone = std::move(done);
        }
    }

    // Moves the clock by `seconds` in 30-s ticks; the microphone saves sound unless it is silent.
    void run(double seconds, bool micSilent = false) {
        // Ticks come at whole 30-s steps and the last one reaches the full length: run(90) ticks
        // at 30, 60 and 90. A length that is no multiple of 30 is rounded up, so run(100) ends at
        // 120.
        for (double t = 0; t < seconds; t += 30) {
            clock.clock->advance(30);
            if (!micSilent) store.recordMicContent(now());
            service.tick();
            test::settle();
        }
    }

    struct Command {
        QString name;
        double at;
    };

    // Declared first because begin reads it during construction and members are built in order of
    // declaration. It is also destroyed last, so the manual clock stays installed while the
    // service goes.
    ManualClockScope clock;
    QDateTime begin = clock.clock->now();
    AudioHeartbeatStore store;
    PipelineHealthService service{store};
    ErrorReportCapture sink;
    Flags flags;
    std::vector<Command> commands;
    QStringList micRestarts;
    std::function<void()> pendingDone;
    bool finishCommands = true;
    int modelRetries = 0;
};

// The whole path can be read off the clock. Cooling down begins at 30, the reload runs at 90, its
// 180 s of verification end at 270, a second cool-down of 120 s leads to the capture restart at
// 390, and its 180 s end at 570 with the banner.
TEST_F(PipelineHealth, StalledTranscriptionEscalatesThroughBothStagesToAReportedBanner) {
    test::MessageCapture log;
    service.addSpeechSeconds(600);
    run(30);
    EXPECT_EQ(service.phase().kind, RecoveryPhase::Kind::coolingDown);
    EXPECT_TRUE(log.contains(QStringLiteral("Pipeline health: idle → coolingDown(reloadModel")));
    EXPECT_TRUE(sink.breadcrumbs.contains(QStringLiteral("pipeline.health: health stalledTranscription: idle → ") +
                                          service.phase().description()));
    run(60 + 180 + 120 + 180);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].name, QStringLiteral("reloadModel"));
    EXPECT_EQ(commands[0].at, 90) << "first tick 60 s after the cool-down began at 30";
    EXPECT_EQ(commands[1].name, QStringLiteral("restartCapture"));
    EXPECT_EQ(commands[1].at, 90 + 180 + 120);
    EXPECT_EQ(service.phase().kind, RecoveryPhase::Kind::attention);
    EXPECT_TRUE(service.needsAttention());
    EXPECT_EQ(service.attentionReason(), recoveryExhaustedText(PipelineAssessment::stalledTranscription));
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_TRUE(sink.reports[0].description.startsWith(QStringLiteral("Pipeline recovery exhausted: Transcription")));
    EXPECT_EQ(sink.reports[0].extras.value(QStringLiteral("cycles_today")).toInt(), 1)
        << "the failed episode is counted before the banner is reported";
    EXPECT_EQ(service.cyclesToday(), 1);
    EXPECT_GT(modelRetries, 0) << "every tick gives the lazy models a chance";

    // An inference comes back: healthy, idle, the banner down.
    service.recordInferenceSuccess();
    run(30);
    EXPECT_EQ(service.phase().kind, RecoveryPhase::Kind::idle);
    EXPECT_FALSE(service.needsAttention());
}

TEST_F(PipelineHealth, ASilentMicrophoneSkipsTheModelReload) {
    run(60, /*micSilent=*/true);
    EXPECT_EQ(service.lastAssessment(), PipelineAssessment::micSilent);
    // A silent microphone has one stage: 120 s of cool-down and 180 s of verification. Whether the
    // cool-down began at the tick at 30 or at 60, both have run out by 360.
    run(120 + 180, true);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].name, QStringLiteral("restartCapture"));
    EXPECT_EQ(service.attentionReason(), recoveryExhaustedText(PipelineAssessment::micSilent));
}

TEST_F(PipelineHealth, SystemAudioSilentWhileOthersPlayRestartsCapture) {
    store.recordSystemCallback(now());
    // The other output is dated 10 s after the last system callback and stays there, so something
    // was playing after system audio fell silent. At the tick at 90 the callback is 90 s old.
    flags.otherOutput = now().addSecs(10);
    run(90);
    EXPECT_EQ(service.lastAssessment(), PipelineAssessment::systemSilent);
    run(120);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].name, QStringLiteral("restartCapture"));
}

TEST_F(PipelineHealth, PausedOrGraceTicksFreezeThePhase) {
    flags.breakerOpen = true;
    run(30);
    const RecoveryPhase cooling = service.phase();
    flags.paused = true;
    // The cool-down begun at 30 would end at 90, but the ten paused ticks up to 330 are
    // indeterminate and leave the phase as it was. Its deadline is not moved either, so the tick
    // at 360 issues the reload at once.
    run(300);
    EXPECT_EQ(service.lastAssessment(), PipelineAssessment::indeterminate);
    EXPECT_EQ(service.phase(), cooling);
    EXPECT_TRUE(commands.empty());
    // The window ran out meanwhile: the next decisive tick runs the stage.
    flags.paused = false;
    run(30);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].name, QStringLiteral("reloadModel"));
}

TEST_F(PipelineHealth, AWakeGivesSixtySecondsOfGrace) {
    flags.breakerOpen = true;
    clock.clock->advance(30);
    store.recordMicContent(now());
    service.handleWake();
    EXPECT_EQ(service.lastAssessment(), PipelineAssessment::indeterminate);
    // Ticks fall 30 and 60 s after the wake. The second already has to see the breaker, so a tick
    // at exactly 60 s is outside the grace.
    run(60);
    EXPECT_EQ(service.lastAssessment(), PipelineAssessment::breakerOpen);
}

TEST_F(PipelineHealth, TicksWhileACommandRunsAssessButDoNotDecide) {
    finishCommands = false;
    flags.breakerOpen = true;
    run(90);
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_TRUE(service.recoveryInFlight());
    flags.breakerOpen = false;
    run(60);
    EXPECT_EQ(service.lastAssessment(), PipelineAssessment::healthy);
    EXPECT_EQ(service.phase().kind, RecoveryPhase::Kind::verifying) << "no decision while the reload runs";
    pendingDone();
    run(30);
    EXPECT_EQ(service.phase().kind, RecoveryPhase::Kind::idle);
    EXPECT_EQ(service.cyclesToday(), 1);
}

TEST_F(PipelineHealth, ACommandThatNeverReturnsStopsHoldingDecisionsAfterItsBound) {
    finishCommands = false;
    flags.breakerOpen = true;
    run(90);
    ASSERT_TRUE(service.recoveryInFlight());
    const double issued = commands[0].at;
    const std::function<void()> firstDone = pendingDone;
    // The command went out at 90. For a bound of whole ticks this stops 30 s short of it, where
    // decisions must still be held. The next 60 s carry the clock 30 s past the bound, and 120 s
    // more cover the following cool-down.
    run(PipelineHealthService::kCommandBound - 30);
    EXPECT_TRUE(service.recoveryInFlight());
    EXPECT_EQ(commands.size(), 1u);
    run(60);
    EXPECT_FALSE(service.recoveryInFlight());
    EXPECT_EQ(service.phase().kind, RecoveryPhase::Kind::coolingDown) << "the verification ran out long ago";
    EXPECT_GE(elapsed() - issued, PipelineHealthService::kCommandBound);
    run(120);
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_TRUE(service.recoveryInFlight());
    // The first command finishing late does not end the one that runs now.
    firstDone();
    EXPECT_TRUE(service.recoveryInFlight());
}

TEST_F(PipelineHealth, FailingSavesRaiseTheBannerAtFiveAndItClearsOnTheNextHealthyTick) {
    for (int i = 0; i < 4; ++i) service.recordTranscriptPersistFailure();
    run(30);
    EXPECT_FALSE(service.needsAttention());
    service.recordTranscriptPersistFailure();
    run(60);
    EXPECT_EQ(service.attentionReason(), PipelineHealthService::kPersistFailureText);
    EXPECT_EQ(sink.reports.size(), 1u) << "repeats of the same text are not reported again";
    EXPECT_EQ(service.phase().kind, RecoveryPhase::Kind::idle) << "the assessment itself is healthy";
    service.recordTranscriptPersisted();
    run(30);
    EXPECT_FALSE(service.needsAttention());
}

TEST_F(PipelineHealth, AFailedCaptureRestartBannerClearsOnTheNextHealthyTick) {
    service.raiseAttention(recoveryExhaustedText(PipelineAssessment::micSilent), true);
    run(30);
    EXPECT_FALSE(service.needsAttention());
}

TEST_F(PipelineHealth, SystemAudioSaveFailuresKeepTheirOwnBanner) {
    service.setSystemAudioWriteFailureActive(true);
    service.raiseAttention(PipelineHealthService::kSystemAudioSaveFailureText, false);
    service.raiseAttention(QStringLiteral("other"), false);
    service.clearAttention();
    EXPECT_EQ(service.attentionReason(), PipelineHealthService::kSystemAudioSaveFailureText);

    service.raiseAttention(QStringLiteral("other"), false);
    service.systemAudioWriteSucceeded();
    EXPECT_EQ(service.attentionReason(), QStringLiteral("other")) << "another banner stays";
    service.raiseAttention(PipelineHealthService::kSystemAudioSaveFailureText, false);
    service.systemAudioWriteSucceeded();
    EXPECT_FALSE(service.needsAttention());
    EXPECT_TRUE(sink.reports.empty());
}

TEST_F(PipelineHealth, ThreeCyclesInADayGoStraightToTheBannerUntilMidnight) {
    flags.breakerOpen = true;
    // A round takes 120 s: the cool-down begins on its first tick, the command runs 60 s later and
    // finishes inside the call, and the healthy tick closes the cycle. Three rounds end at 360, at
    // 10:06 by the clock, far from midnight.
    for (int cycle = 0; cycle < 3; ++cycle) {
        run(90);
        flags.breakerOpen = false;
        run(30);
        flags.breakerOpen = true;
    }
    EXPECT_EQ(service.cyclesToday(), 3);
    const auto before = commands.size();
    run(90);
    EXPECT_EQ(commands.size(), before) << "no stage runs after three cycles";
    EXPECT_EQ(service.phase().kind, RecoveryPhase::Kind::attention);
    // Past midnight the count starts again.
    flags.breakerOpen = false;
    clock.clock->set(QDateTime(now().toLocalTime().date().addDays(1), QTime(0, 0, 10)));
    // The jump leaves the last heartbeat hours old. Without a fresh one the tick would see a
    // microphone that has saved nothing since yesterday.
    store.recordMicContent(now());
    service.tick();
    EXPECT_EQ(service.cyclesToday(), 0);
}

TEST_F(PipelineHealth, ContentMonitorAttentionRestartsTheMicrophoneTwiceAnHourThenHoldsTheBanner) {
    test::MessageCapture log;
    // The microphone calls back, fails every save, has saved nothing for 150 s.
    store.markCaptureStarted(now().addSecs(-150));
    // Restates the microphone's condition at the current time, so each request is judged on fresh
    // callbacks and failed saves while the time without saved sound keeps growing: 150, 250, then
    // 350 s.
    const auto failNow = [&] {
        store.recordMicCallback(now());
        store.recordMicWriteFailure(now());
        store.recordSystemContent(now());
    };
    failNow();
    service.handleMicContentAttention(MicContentIssue::writeFailure);
    EXPECT_EQ(service.phase().kind, RecoveryPhase::Kind::attention);
    EXPECT_EQ(micRestarts, QStringList{QStringLiteral("mic CAF write failure")});
    EXPECT_TRUE(service.attentionReason()->startsWith(QStringLiteral("Microphone audio failed to save.")));

    clock.clock->advance(100);
    failNow();
    service.handleMicContentAttention(MicContentIssue::silence);
    EXPECT_EQ(micRestarts.size(), 2);
    EXPECT_TRUE(service.attentionReason()->startsWith(QStringLiteral("The microphone is delivering silence.")))
        << "silence is confirmed too: it has lasted";
    clock.clock->advance(100);
    failNow();
    service.handleMicContentAttention(MicContentIssue::writeFailure);
    EXPECT_EQ(micRestarts.size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("Mic monitor restart cap reached")));
    EXPECT_TRUE(service.attentionReason()->contains(QStringLiteral("paused for an hour")));
    EXPECT_FALSE(service.attentionReason()->contains(QStringLiteral("permission"), Qt::CaseInsensitive));
    EXPECT_TRUE(sink.reports.empty());
}

TEST_F(PipelineHealth, AnUnconfirmedAttentionRequestChangesNothing) {
    // Capture is 90 s old here and no save has failed, against 150 s and a failed save in the test
    // before, so the store does not bear the request out.
    store.markCaptureStarted(now().addSecs(-90));
    store.recordMicCallback(now());
    service.handleMicContentAttention(MicContentIssue::writeFailure);
    EXPECT_FALSE(service.needsAttention());
    EXPECT_TRUE(micRestarts.isEmpty());
}

TEST_F(PipelineHealth, TheContentMonitorReportsASilentMicrophoneOncePerSession) {
    test::MessageCapture log;
    int incidents = 0;
    std::optional<MicContentIssue> attention;
    MicContentMonitor monitor(
        store, [&](const QDateTime&, const HeartbeatSnapshot&, MicContentIssue) { ++incidents; },
        [&](MicContentIssue issue) { attention = issue; });
    monitor.start();
    monitor.start();
    store.markCaptureStarted(now());
    store.recordSystemContent(now());
    // Four rounds reach 120 s with the microphone calling back but saving nothing. runDueWork() is
    // called by hand because moving the manual clock fires no Qt timer.
    for (int i = 0; i < 4; ++i) {
        clock.clock->advance(30);
        store.recordMicCallback(now());
        store.recordSystemContent(now());
        monitor.runDueWork();
    }
    EXPECT_EQ(incidents, 1) << "one timer, one incident per session";
    EXPECT_EQ(attention, MicContentIssue::silence);
}

}  // namespace
}  // namespace quorix
