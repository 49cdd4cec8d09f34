/*
 * Runs an AppDelegate against services that write what is asked of them into a journal, then
 * compares that journal, the log lines, the open windows, the tray symbol and the menu with what
 * is expected. A test takes a set of bindings, overrides the few it cares about, constructs the
 * delegate from them and drives it by launch, sign-in, menu or termination calls. Start-up is
 * asynchronous, so tests that need running services wait until the chain has ended before they
 * look. The status source is shared between test and delegate, which lets a test change the
 * recording state under a living delegate. The last test leaves the recorded services aside and
 * checks the wiring of the live ones.
 */
#include "app/app_delegate.h"

#include "core/app_notifications.h"
#include "core/app_settings.h"
#include "app/delegate_window.h"
#include "app/service_bindings.h"
#include "app/tray_symbols.h"
#include "shell/qx_theme.h"
#include "fake_status_source.h"
#include "gui_application.h"
#include "harness_environment.h"
#include "support/message_capture.h"
#include "support/private_sound_server.h"
#include "model/meeting.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>

namespace quorix {
namespace {

using namespace std::chrono_literals;

using test::FakeStatusSource;

using test::outsideHarness;

// Bindings whose every step writes its name into one journal; awaited steps take a moment so a
// step that did not wait for the one before would show up out of order.
struct RecordedServices {
    // Tests compare this list as a whole, so an extra, missing or moved entry fails them. The
    // functions below append to it through a captured this pointer: the object must stay where it
    // is and outlive any delegate that holds its bindings.
    QStringList journal;
    // The same object goes into the bindings, so a test that alters state here alters what the
    // delegate reads next, with no need to rebuild anything.
    std::shared_ptr<FakeStatusSource> status = std::make_shared<FakeStatusSource>();
    // Read through this when the permission step finishes, not when the bindings are made, so a
    // change counts up to that moment.
    bool permission = true;

    std::function<void()> note(const QString& name) {
        return [this, name] { journal << name; };
    }
    // The pause hands control back to the event loop between the two entries. A chain that went on
    // without waiting would put the next step's "begins" between them. After the pause, name and
    // value are read from the lambda's own captures, which do not live in the coroutine frame, so
    // the function object must still exist when the task resumes.
    template <typename T>
    std::function<QCoro::Task<T>()> slow(const QString& name, T value) {
        return [this, name, value]() -> QCoro::Task<T> {
            journal << name + " begins";
            auto pause = QCoro::sleepFor(15ms);
            co_await pause;
            journal << name + " ends";
            co_return value;
        };
    }
    // A step whose task ends without suspending: its two lines stand together wherever it runs.
    std::function<QCoro::Task<>()> quickVoid(const QString& name) {
        return [this, name]() -> QCoro::Task<> {
            journal << name + " begins";
            journal << name + " ends";
            // This is what makes the lambda a coroutine: without a co_ keyword in the body it
            // would be an ordinary function that returns no task.
            co_return;
        };
    }
    // A step that ends only when the gate is opened (its future finishes).
    std::function<QCoro::Task<>()> gatedVoid(const QString& name, QFuture<void> gate) {
        return [this, name, gate]() -> QCoro::Task<> {
            journal << name + " begins";
            // The capture is const inside a non-mutable lambda. The local copy is a non-const
            // future on the same shared state, so finishing the promise still wakes it.
            QFuture<void> waiting = gate;
            co_await waiting;
            journal << name + " ends";
        };
    }
    std::function<QCoro::Task<>()> slowVoid(const QString& name) {
        return [this, name]() -> QCoro::Task<> {
            journal << name + " begins";
            auto pause = QCoro::sleepFor(15ms);
            co_await pause;
            journal << name + " ends";
        };
    }

    // Returns the bindings by value, so a test can replace single functions before it constructs
    // the delegate. The account and session functions, the offline recovery and the main view are
    // left unset here; tests that depend on them fill them in.
    ServiceBindings all() {
        ServiceBindings b;
        b.status = status;
        b.requestMicrophonePermission = [this]() -> QCoro::Task<bool> {
            journal << "permission begins";
            auto pause = QCoro::sleepFor(15ms);
            co_await pause;
            journal << "permission ends";
            co_return permission;
        };
        // The report says both that recording runs and that there was an error. The chain test
        // relies on this pair: it expects "recording: 1" and then "Audio error: Input device busy"
        // in the log, and the chain still goes on to its end.
        b.startCapture = slow<CaptureStartReport>("capture", CaptureStartReport{true, QString("Input device busy")});
        // The chain starts this step without waiting for it. Ending at once keeps its two lines
        // together, so the full journal has one fixed order; a pausing step here could end among
        // later entries.
        b.refreshCalendar = quickVoid("calendar");
        b.closeOrphanedMeetings = note("close orphaned meetings");
        b.scheduleMeetingDetection = note("schedule detection");
        b.protectUntranscribedSegments = slowVoid("protect segments");
        b.startAudioCleanup = note("cleanup");
        b.startMetrics = note("metrics");
        b.startPrivacy = note("privacy");
        b.startPipelineHealth = note("health");
        b.startRecoveryPassIfIdle = note("recovery");
        b.stopHangWatchdog = note("stop hang watchdog");
        b.stopCapture = note("stop capture");
        b.stopSpeakerAttribution = note("stop speaker attribution");
        b.stopTranscription = note("stop transcription");
        b.stopMetricsTimer = note("stop metrics timer");
        b.logMetricsSummary = note("metrics summary");
        b.stopPrivacy = note("stop privacy");
        b.stopPipelineHealth = note("stop health");
        b.finishTokenWrites = note("finish token writes");
        b.pauseRecording = note("pause");
        b.resumeRecording = note("resume");
        b.checkForUpdates = note("check for updates");
        // Shows the meeting's title in a plain label, so a test can tell from the window's label
        // which meeting it was opened for. The callback is ignored.
        b.makeSpeakerConfirmationView = [](std::shared_ptr<Meeting> meeting, std::function<void()>) {
            return new QLabel(meeting->title());
        };
        return b;
    }
};

// The journal of one complete start with all() and permission granted. A "begins" directly
// followed by its own "ends" is the proof that the chain waited there; tests for shortened chains
// copy the list and remove entries from it.
const QStringList kFullChain = {
    "permission begins", "permission ends", "capture begins", "capture ends", "calendar begins", "calendar ends",
    "close orphaned meetings", "schedule detection", "protect segments begins", "protect segments ends",
    "cleanup", "metrics", "privacy", "health", "recovery"};

class AppDelegateTest : public ::testing::Test {
protected:
    // Widgets need the GUI application, so it comes first. The settings then move to a file in
    // this test's own temporary directory, which keeps stored values such as the onboarding flag
    // from reaching other tests or the user's real settings.
    void SetUp() override {
        test::ensureGuiApplication("offscreen");
        ASSERT_TRUE(dir_.isValid());
        AppSettings::useStoreFile(dir_.filePath("settings.ini"));
    }
    // Runs while dir_ still exists, since the fixture's members are destroyed after TearDown.
    void TearDown() override { AppSettings::useStoreFile({}); }

    // Both conditions are needed: a chain that is not running may be one that has not begun yet.
    // The wait keeps the event loop turning, without which the paused steps could not resume. It
    // gives up with false after five seconds, so callers assert on it.
    static bool waitForStart(AppDelegate& delegate) {
        return QTest::qWaitFor([&delegate] { return delegate.hasStartedServices() && !delegate.isChainRunning(); }, 5000);
    }

    QTemporaryDir dir_;
    // As a fixture member it is destroyed after the locals of the test body, so a delegate made in
    // a test is gone before the journal its bindings write to.
    RecordedServices services_;
};

TEST_F(AppDelegateTest, ChainRunsEachStepAfterThePreviousOneFinished) {
    AppDelegate delegate(services_.all());
    test::MessageCapture messages;
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    EXPECT_EQ(services_.journal, kFullChain);

    // The capture begins before startServices(), so the first log line of the chain is in it.
    // Testing this index alone against zero is enough: the others must grow strictly from it, so a
    // negative index for a missing line breaks the comparison. The last term demands that nothing
    // is logged after the completion line.
    const qsizetype starting = messages.indexOf("Starting services...");
    const qsizetype permission = messages.indexOf("com.quorix.app.app: Microphone permission: granted");
    const qsizetype captured = messages.indexOf("com.quorix.app.app: Audio capture started (recording: 1)");
    const qsizetype audioError = messages.indexOf("com.quorix.app.app: Audio error: Input device busy");
    const qsizetype done = messages.indexOf("com.quorix.app.app: All services started");
    EXPECT_TRUE(starting >= 0 && starting < permission && permission < captured && captured < audioError &&
                audioError < done && done == messages.lines().size() - 1)
        << messages.lines().join('\n').toStdString();
}

TEST_F(AppDelegateTest, RefusedPermissionSkipsOnlyCapture) {
    services_.permission = false;
    AppDelegate delegate(services_.all());
    test::MessageCapture messages;
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    // Removing both capture entries from the full list also proves that the later steps still run,
    // in their usual order.
    QStringList expected = kFullChain;
    expected.removeAll("capture begins");
    expected.removeAll("capture ends");
    EXPECT_EQ(services_.journal, expected);
    EXPECT_LT(messages.indexOf("Microphone permission: DENIED"),
              messages.indexOf("Skipping audio capture — no microphone permission"));
    EXPECT_TRUE(messages.contains("All services started"));
}

// Linux asks no record permission: a sound server that is not up yet (a desktop login can start
// us first) must not keep capture from starting; capture waits for the server itself.
TEST_F(AppDelegateTest, TheLiveChainStartsCaptureBeforeTheSoundServerIsUp) {
    // A socket path inside the fresh temporary directory, where nothing has been created, so a
    // connection to it cannot succeed.
    test::PulseServerAddress nowhere(QStringLiteral("unix:") + dir_.filePath("no-sound-server"));
    ServiceBindings bindings = services_.all();
    // Just the permission step is the live one; capture and the rest still write to the journal
    // and open no real device. A refusal would skip capture, so "capture ends" shows that
    // permission was granted without a server.
    bindings.requestMicrophonePermission = liveServiceBindings().requestMicrophonePermission;
    AppDelegate delegate(bindings);
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    EXPECT_TRUE(services_.journal.contains("capture ends")) << services_.journal.join(", ").toStdString();
}

TEST_F(AppDelegateTest, StepsWithoutTheirServiceKeepTheirPlace) {
    // Functions left out of the bindings are empty. The chain has to step over them, log the gap
    // and still run the two steps that are there, in chain order.
    ServiceBindings partial;
    partial.status = services_.status;
    partial.refreshCalendar = services_.quickVoid("calendar");
    partial.startMetrics = services_.note("metrics");
    AppDelegate delegate(partial);
    test::MessageCapture messages;
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    EXPECT_EQ(services_.journal, (QStringList{"calendar begins", "calendar ends", "metrics"}));
    // The skipped steps are logged where they stand in the chain.
    const qsizetype capture = messages.indexOf("Skipping starting capture: no capture service");
    const qsizetype meetings = messages.indexOf("Skipping closing orphaned meetings: no meeting detection service");
    const qsizetype cleanup = messages.indexOf("Skipping starting audio maintenance");
    const qsizetype privacy = messages.indexOf("Skipping starting privacy");
    EXPECT_TRUE(capture >= 0 && capture < meetings && meetings < cleanup && cleanup < privacy)
        << messages.lines().join('\n').toStdString();
    // With no permission function there is no answer to report, so neither a grant nor a denial
    // may be logged.
    EXPECT_FALSE(messages.contains("Microphone permission:"));
}

// The calendar refresh may wait on the network for minutes: the chain starts it and goes on, and
// meeting detection takes the events whenever they come.
TEST_F(AppDelegateTest, TheChainDoesNotWaitForTheCalendar) {
    // The gate for the calendar step. Its future is unfinished until finish() is called below, so
    // the refresh is certain to be pending while the rest of the chain runs.
    QPromise<void> calendarAnswers;
    calendarAnswers.start();
    ServiceBindings bindings = services_.all();
    bindings.refreshCalendar = services_.gatedVoid("calendar", calendarAnswers.future());
    AppDelegate delegate(bindings);
    test::MessageCapture messages;
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate)) << services_.journal.join(", ").toStdString();
    // "calendar begins" stays in the list: the refresh must have been started in its place, and
    // only its end is outstanding when the chain reports completion.
    QStringList expected = kFullChain;
    expected.removeAll("calendar ends");
    EXPECT_EQ(services_.journal, expected);
    EXPECT_TRUE(messages.contains("All services started"));

    // The step was left waiting, not dropped: once the gate opens it resumes and writes its last
    // line.
    calendarAnswers.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return services_.journal.contains("calendar ends"); }, 5000));
}

TEST_F(AppDelegateTest, SecondSignInDoesNotRunTheChainAgain) {
    AppDelegate delegate(services_.all());
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    // Made after the first start, so the messages belong to the second sign-in alone.
    test::MessageCapture messages;
    delegate.showSignInWindow();
    delegate.completeSignIn();
    // Long enough for a wrongly started second chain to show: its three pausing steps take 15 ms
    // each, 45 ms together, and "permission begins" would be written before the first of them.
    QTest::qWait(100);
    EXPECT_EQ(services_.journal, kFullChain) << "no second capture start, detection timer or orphan close";
    EXPECT_TRUE(messages.contains("Services already started; the start chain does not run again"));
    EXPECT_EQ(delegate.window("signin"), nullptr);
    // Completing sign-in records the onboarding even when the start chain has nothing left to do.
    EXPECT_TRUE(AppSettings::value(SettingsKeys::hasCompletedOnboarding).value_or(false));
}

TEST_F(AppDelegateTest, SignInCompletionStartsServicesWithoutOpeningTheMainWindow) {
    AppDelegate delegate(services_.all());
    delegate.showSignInWindow();
    delegate.completeSignIn();
    ASSERT_TRUE(waitForStart(delegate));
    EXPECT_EQ(services_.journal, kFullChain);
    // Covers two things at once: the sign-in window was closed by the completion, and no main
    // window took its place.
    EXPECT_TRUE(delegate.windowKeys().isEmpty());
    EXPECT_TRUE(delegate.menuBarObservationStarted());
}

TEST_F(AppDelegateTest, TerminationStopsInOrderWithThePulseRightAfterCapture) {
    ServiceBindings bindings = services_.all();
    // The bindings must exist before the delegate, yet two of them ask the delegate about its
    // pulse. The pointer closes that circle: it is set right after construction, before any stop
    // function can be called.
    AppDelegate* observed = nullptr;
    bindings.stopCapture = [&] { services_.journal << QString("stop capture (pulse %1)").arg(observed->isPulseRunning()); };
    bindings.stopTranscription = [&] { services_.journal << QString("stop transcription (pulse %1)").arg(observed->isPulseRunning()); };
    AppDelegate delegate(bindings);
    observed = &delegate;
    // Recording within a meeting is the state in which the tray symbol pulses; it is set before
    // the start so that a pulse is there to be stopped.
    services_.status->state = StatusSnapshot{.isRecording = true, .isInMeeting = true};
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    ASSERT_TRUE(delegate.isPulseRunning());
    // Drops the start entries, so the list below holds the shutdown alone. The pulse prints as 1
    // in stopCapture and as 0 in stopTranscription, which places its stop between those two calls.
    services_.journal.clear();

    delegate.applicationWillTerminate();
    EXPECT_EQ(services_.journal, (QStringList{"stop hang watchdog", "stop capture (pulse 1)", "stop speaker attribution",
                                              "stop transcription (pulse 0)",
                                              "stop metrics timer", "metrics summary", "stop privacy", "stop health",
                                              "finish token writes"}));
    EXPECT_FALSE(delegate.menuBarIconFilled());
}

TEST_F(AppDelegateTest, QuittingWhilePausedStillStopsCaptureAndWritesTheSummary) {
    // Terminates without ever starting the services, with the status paused. Neither fact may make
    // the shutdown leave out capture or the summary.
    services_.status->state.isPaused = true;
    AppDelegate delegate(services_.all());
    delegate.applicationWillTerminate();
    EXPECT_TRUE(services_.journal.contains("stop capture"));
    EXPECT_TRUE(services_.journal.contains("metrics summary"));
}

TEST_F(AppDelegateTest, LaunchActsOnTheRestoreOutcome) {
    struct Case {
        const char* name;
        std::optional<SessionRestoreOutcome> outcome;  // none: no account service configured
        bool servicesStart;
        QStringList windows;
        bool offlineRecovery;
    };
    const std::vector<Case> cases = {
        {"no account service: as restored", std::nullopt, true, {"main"}, false},
        {"restored", SessionRestoreOutcome::restored, true, {"main"}, false},
        {"offline with tokens", SessionRestoreOutcome::offlineWithTokens, true, {"main"}, true},
        {"signed out", SessionRestoreOutcome::signedOut, false, {"signin"}, false},
        {"unknown", SessionRestoreOutcome::unknown, false, {"signin"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so one launch's entries cannot satisfy or spoil the checks of the
        // next.
        RecordedServices services;
        ServiceBindings bindings = services.all();
        bindings.accountServiceConfigured = [&c] { return c.outcome.has_value(); };
        bindings.restoreSession = [&c]() -> QCoro::Task<SessionRestoreOutcome> {
            auto pause = QCoro::sleepFor(5ms);
            co_await pause;
            // Without an account service the restore should not decide anything. If its answer
            // were used, the first case would get "unknown" and open the sign-in window like the
            // last case, instead of the expected main window.
            co_return c.outcome.value_or(SessionRestoreOutcome::unknown);
        };
        bindings.startOfflineRecovery = services.note("offline recovery");
        AppDelegate delegate(bindings);
        delegate.applicationDidFinishLaunching(outsideHarness());
        ASSERT_NE(delegate.statusItem(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.windowKeys().isEmpty(); }, 3000));
        if (c.servicesStart) {
            ASSERT_TRUE(waitForStart(delegate));
        }
        // Leaves time for effects that must not happen. In the signed-out cases a chain started by
        // mistake would write "permission begins" within this wait.
        QTest::qWait(50);
        EXPECT_EQ(delegate.hasStartedServices(), c.servicesStart);
        EXPECT_EQ(delegate.windowKeys(), c.windows);
        EXPECT_EQ(services.journal.contains("offline recovery"), c.offlineRecovery);
        if (c.offlineRecovery) {
            EXPECT_LT(services.journal.indexOf("offline recovery"), services.journal.indexOf("permission begins"))
                << "the chain runs later, in its own task";
        }
        EXPECT_EQ(services.journal.contains("permission begins"), c.servicesStart);
    }
}

// A user who signed in on this computer before records at once: the restore, which may wait on
// a stalled backend for minutes, follows, and what it finds decides only the windows and the
// offline reconnection. Recording that started stays on even when the session turns out lost.
TEST_F(AppDelegateTest, WithAStoredSessionTheServicesStartBeforeTheRestoreEnds) {
    struct Case {
        const char* name;
        SessionRestoreOutcome outcome;
        QStringList windows;
        bool offlineRecovery;
    };
    const std::vector<Case> cases = {
        {"restored", SessionRestoreOutcome::restored, {"main"}, false},
        {"offline with tokens", SessionRestoreOutcome::offlineWithTokens, {"main"}, true},
        {"signed out", SessionRestoreOutcome::signedOut, {"main", "signin"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedServices services;
        // One gate per case, declared before the delegate. While it is closed the restore cannot
        // finish, so whatever happens up to finish() happened without its result.
        QPromise<void> restoreEnds;
        restoreEnds.start();
        ServiceBindings bindings = services.all();
        bindings.accountServiceConfigured = [] { return true; };
        bindings.hasStoredSession = []() -> QCoro::Task<bool> { co_return true; };
        bindings.restoreSession = [&c, gate = restoreEnds.future()]() -> QCoro::Task<SessionRestoreOutcome> {
            QFuture<void> waiting = gate;
            co_await waiting;
            co_return c.outcome;
        };
        bindings.startOfflineRecovery = services.note("offline recovery");
        AppDelegate delegate(bindings);
        delegate.applicationDidFinishLaunching(outsideHarness());
        ASSERT_TRUE(waitForStart(delegate)) << "the services waited for the restore";
        EXPECT_EQ(services.journal, kFullChain);
        // The main window is already open at this point, which is why the signed-out case ends
        // with both windows: sign-in is added and the main window stays.
        EXPECT_EQ(delegate.windowKeys(), QStringList{"main"});

        restoreEnds.finish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.windowKeys() == c.windows; }, 3000))
            << delegate.windowKeys().join(", ").toStdString();
        QTest::qWait(50);
        EXPECT_TRUE(delegate.hasStartedServices());
        EXPECT_EQ(services.journal.contains("offline recovery"), c.offlineRecovery);
        // A successful restore normally starts the services too. Here they already run, so the
        // restore must not start the chain a second time.
        EXPECT_EQ(services.journal.count("permission begins"), 1) << "the chain ran once";
    }
}

TEST_F(AppDelegateTest, UnderTheTestHarnessLaunchDoesNothing) {
    AppDelegate delegate(services_.all());
    QProcessEnvironment harness = outsideHarness();
    // The one difference from the environment that the other launch tests use. It is set on a
    // copy, so the process environment and later tests are untouched.
    harness.insert("XCInjectBundleInto", "");
    delegate.applicationDidFinishLaunching(harness);
    QTest::qWait(50);
    EXPECT_EQ(delegate.statusItem(), nullptr);
    EXPECT_TRUE(delegate.windowKeys().isEmpty());
    EXPECT_TRUE(services_.journal.isEmpty());
}

TEST_F(AppDelegateTest, WindowsHaveTheirTitlesAndSizes) {
    struct Case {
        const char* key;
        QString title;
        QSize size;
        QSize minimum;
    };
    const std::vector<Case> cases = {
        {"main", "Quorix", {1000, 650}, {800, 600}},
        {"signin", "Welcome to Quorix", {480, 520}, {480, 520}},
        {"speaker-confirm", "Who Was Speaking?", {460, 400}, {420, 360}},
    };
    AppDelegate delegate(services_.all());
    // Before the services have started, openMainApp() shows the sign-in window, so the main window
    // can be measured only after this start.
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    delegate.openMainApp();
    delegate.showSignInWindow();
    delegate.showSpeakerConfirmation(Meeting::create("Standup", QDateTime::currentDateTimeUtc(), MeetingType::virtualMeeting));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QWidget* window = delegate.window(c.key);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isWindow());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), c.title);
        EXPECT_EQ(window->size(), c.size);
        EXPECT_EQ(window->minimumSize(), c.minimum);
        // The background is pure black or pure white, depending on the appearance in force; both
        // are accepted so the test does not depend on the desktop's setting.
        const QColor background = window->palette().color(QPalette::Window);
        EXPECT_TRUE(background == QColor(Qt::black) || background == QColor(Qt::white));
    }
}

TEST_F(AppDelegateTest, OpenQuorixShowsSignInBeforeServicesStart) {
    AppDelegate delegate(services_.all());
    delegate.openMainApp();
    EXPECT_EQ(delegate.windowKeys(), QStringList{"signin"});
    // The argument says whether a window is visible. With false the delegate goes through the
    // opening path again, which must find the sign-in window that is already there.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(delegate.windowKeys(), QStringList{"signin"}) << "fronted, not duplicated";
}

TEST_F(AppDelegateTest, MainWindowIsFrontedWhileOpenAndRemadeAfterClosing) {
    // Counts view constructions, which tells a fronted window from a rebuilt one: it stays at 1
    // through the repeated openings and reaches 2 after the close.
    int viewsMade = 0;
    ServiceBindings bindings = services_.all();
    bindings.makeMainView = [&viewsMade] {
        ++viewsMade;
        return new QLabel("main view");
    };
    AppDelegate delegate(bindings);
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));

    delegate.openMainApp();
    // A QPointer, because closing may destroy the window; a plain pointer could not tell.
    QPointer<QWidget> first = delegate.window("main");
    ASSERT_TRUE(first);
    delegate.openMainApp();
    EXPECT_EQ(delegate.window("main"), first.data());
    EXPECT_EQ(viewsMade, 1);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(viewsMade, 1) << "re-open with a visible window only answers";

    // This delegate has not set up a status item, and its main window really closes. After a
    // launch on a desktop without a tray the same call minimises the window, as a later test
    // checks.
    first->close();
    EXPECT_TRUE(delegate.windowKeys().isEmpty());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    ASSERT_NE(delegate.window("main"), nullptr);
    EXPECT_EQ(viewsMade, 2);
}

TEST_F(AppDelegateTest, SpeakerConfirmationIsRefusedDuringAMeetingAndReplacedOtherwise) {
    QStringList shownTitles;
    ServiceBindings bindings = services_.all();
    bindings.makeSpeakerConfirmationView = [&shownTitles](std::shared_ptr<Meeting> meeting, std::function<void()>) {
        shownTitles << meeting->title();
        return new QLabel(meeting->title());
    };
    AppDelegate delegate(bindings);
    const auto meeting = [](const char* title) {
        return Meeting::create(title, QDateTime::currentDateTimeUtc(), MeetingType::virtualMeeting);
    };

    delegate.showSpeakerConfirmation(meeting("First"));
    // The second request replaces the first under the same key: one window remains, and its label
    // has the new title.
    delegate.showSpeakerConfirmation(meeting("Second"));
    EXPECT_EQ(delegate.windowKeys(), QStringList{"speaker-confirm"});
    QWidget* open = delegate.window("speaker-confirm");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->findChild<QLabel*>()->text(), "Second");

    // The delegate looks at the state when a confirmation is requested, so the change affects the
    // third request and not the open window. The third title is missing from shownTitles because
    // the refusal comes before a view is made.
    services_.status->state.isInMeeting = true;
    delegate.showSpeakerConfirmation(meeting("Third"));
    EXPECT_EQ(delegate.window("speaker-confirm"), open) << "the open prompt stays untouched";
    EXPECT_EQ(shownTitles, (QStringList{"First", "Second"}));

    delegate.closeSpeakerConfirmation();
    EXPECT_TRUE(delegate.windowKeys().isEmpty());
}

TEST_F(AppDelegateTest, PulseKeepsOneTimerAndAlternatesTheSymbol) {
    AppDelegate delegate(services_.all());
    delegate.setupStatusItem();
    services_.status->state = StatusSnapshot{.isRecording = true, .isInMeeting = true};
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    const QTimer* timer = delegate.menuBarAnimationTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 800);
    EXPECT_EQ(delegate.shownSymbol(), StatusSymbol::stopCircle) << "the first tick changes the symbol";
    // Updating the icon while the pulse runs must not start another timer, which would make the
    // symbol change faster with each update.
    for (int i = 0; i < 3; ++i) delegate.updateStatusIcon();
    EXPECT_EQ(delegate.menuBarAnimationTimer(), timer);

    // Ticks are called directly, so the test need not sit through the 800 ms interval. The first
    // one turns the filled flag on and shows the filled waveform, the second goes back to the
    // plain one.
    delegate.pulseTick();
    EXPECT_TRUE(delegate.menuBarIconFilled());
    EXPECT_EQ(delegate.shownSymbol(), StatusSymbol::waveformCircleFill);
    delegate.updateStatusIcon();
    EXPECT_TRUE(delegate.menuBarIconFilled()) << "a running pulse keeps its phase";
    delegate.pulseTick();
    EXPECT_EQ(delegate.shownSymbol(), StatusSymbol::waveformCircle);
    // A third tick leaves the filled phase on. The check below that the flag is off therefore
    // proves that stopping the pulse resets it.
    delegate.pulseTick();

    // Paused wins although recording and meeting are still true. The test calls no update itself
    // after this, so the delegate has to notice the change on its own.
    services_.status->set(StatusSnapshot{.isPaused = true, .isRecording = true, .isInMeeting = true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.isPulseRunning(); }, 2000)) << "the observation follows the change";
    EXPECT_FALSE(delegate.menuBarIconFilled());
    EXPECT_EQ(delegate.shownSymbol(), StatusSymbol::pauseCircle);
}

// Writes separators as "---", so one list comparison covers the texts, their order and the
// grouping.
QStringList menuTitles(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions()) titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return titles;
}

// Gives null when no action has the title. The menu test uses the result at once, so ask just for
// titles that the menu is known to hold. Look actions up again after a rebuild instead of keeping
// the pointers.
QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

TEST_F(AppDelegateTest, MenuIsRebuiltFromTheServicesEachTimeItOpens) {
    AppDelegate delegate(services_.all());
    delegate.setupStatusItem();
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    QMenu* menu = delegate.statusMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(delegate.statusItem()->contextMenu(), menu);

    services_.status->state = StatusSnapshot{.isRecording = true, .transcriptCount = 2};
    // Opening the menu is imitated by its signal: the rebuild hangs on aboutToShow, so no popup is
    // needed.
    emit menu->aboutToShow();
    EXPECT_EQ(menuTitles(menu), (QStringList{"Recording", "2 transcripts today", "---", "Open Quorix", "Pause Recording",
                                             "---", "Check for Updates…", "---", "Quit Quorix"}));
    EXPECT_EQ(delegate.shownSymbol(), StatusSymbol::waveformCircle) << "the symbol is refreshed with the menu";
    EXPECT_FALSE(actionTitled(menu, "2 transcripts today")->isEnabled());
    EXPECT_EQ(actionTitled(menu, "Open Quorix")->shortcut(), QKeySequence("Ctrl+O"));
    actionTitled(menu, "Pause Recording")->trigger();
    actionTitled(menu, "Check for Updates…")->trigger();

    // This snapshot replaces the whole state, so the transcript count is gone too. The attention
    // line takes the second place, and the pause action turns into resume.
    services_.status->state = StatusSnapshot{.isPaused = true, .needsAttention = true, .attentionReason = QString("Mic silent")};
    emit menu->aboutToShow();
    EXPECT_EQ(menuTitles(menu), (QStringList{"Paused", "Recording needs attention…", "---", "Open Quorix",
                                             "Resume Recording", "---", "Check for Updates…", "---", "Quit Quorix"}));
    actionTitled(menu, "Resume Recording")->trigger();
    actionTitled(menu, "Recording needs attention…")->trigger();
    // Skips the 15 start entries. The attention action leaves no entry, as it calls no service;
    // its effect is the main window checked next.
    EXPECT_EQ(services_.journal.mid(kFullChain.size()), (QStringList{"pause", "check for updates", "resume"}));
    EXPECT_EQ(delegate.windowKeys(), QStringList{"main"});
}

TEST_F(AppDelegateTest, SignInNotificationOpensTheSignInWindow) {
    ServiceBindings bindings = services_.all();
    bindings.accountServiceConfigured = [] { return true; };
    bindings.restoreSession = []() -> QCoro::Task<SessionRestoreOutcome> { co_return SessionRestoreOutcome::restored; };
    AppDelegate delegate(bindings);
    delegate.applicationDidFinishLaunching(outsideHarness());
    ASSERT_TRUE(waitForStart(delegate));
    AppNotifications::shared().postSignInRequired();
    // The window may open in a later turn of the event loop, so the test waits for it. The main
    // window from the launch does not stand in its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.window("signin") != nullptr; }, 2000));
    EXPECT_EQ(delegate.window("signin")->windowTitle(), "Welcome to Quorix");
}

}  // namespace
}  // namespace quorix

namespace quorix {
namespace {

TEST_F(AppDelegateTest, DesktopWithoutTrayMinimisesTheMainWindowInsteadOfClosingAndSaysSoOnce) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    // Counts the visible message boxes of the whole application. Comparing with the number from
    // before the launch keeps a box left by another test from being taken for this notice.
    const auto notices = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) ++count;
        }
        return count;
    };
    const int before = notices();
    AppDelegate delegate(services_.all());
    test::MessageCapture messages;
    delegate.applicationDidFinishLaunching(outsideHarness());
    // The launch has already set up the status item. This second call must not log the missing
    // tray again, hence the count of exactly 1.
    delegate.setupStatusItem();
    EXPECT_EQ(messages.lines().filter("No system tray on this desktop").size(), 1);
    ASSERT_TRUE(waitForStart(delegate));
    ASSERT_EQ(delegate.windowKeys(), QStringList{"main"}) << "the launch opens the main window";
    QPointer<QWidget> main = delegate.window("main");

    main->close();
    QCoreApplication::processEvents();
    // The QPointer would be null if closing had destroyed the window, even after the pending
    // events ran.
    ASSERT_TRUE(main) << "the only way back to the recorder must not go away";
    EXPECT_EQ(delegate.windowKeys(), QStringList{"main"});
    EXPECT_TRUE(main->isMinimized());
    EXPECT_EQ(notices(), before + 1);

    delegate.openMainApp();  // what a second launch does
    EXPECT_FALSE(main->isMinimized());
    // A second close minimises the window again but must not add a box: the count stays at one
    // above the starting number.
    main->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices(), before + 1) << "said once";
    // Message boxes are top-level widgets of their own; closing them here keeps them out of the
    // tests that follow.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) != nullptr) widget->close();
    }
}

TEST_F(AppDelegateTest, AMinimisedMainWindowIsBroughtBackByOpenQuorix) {
    AppDelegate delegate(services_.all());
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    delegate.openMainApp();
    QWidget* main = delegate.window("main");
    ASSERT_NE(main, nullptr);
    main->showMinimized();
    QCoreApplication::processEvents();
    // Qt counts a minimised window as visible, so isVisible() alone would not show whether the
    // window came back.
    ASSERT_TRUE(main->isMinimized());

    delegate.openMainApp();
    QCoreApplication::processEvents();
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(delegate.window("main"), main) << "the same window, not a new one";
}

TEST_F(AppDelegateTest, CtrlQInAWindowAsksToQuit) {
    AppDelegate delegate(services_.all());
    delegate.startServices();
    ASSERT_TRUE(waitForStart(delegate));
    delegate.openMainApp();
    auto* main = qobject_cast<DelegateWindow*>(delegate.window("main"));
    ASSERT_NE(main, nullptr);
    // The key press has to reach an active window for its shortcut to act, so the window is
    // activated and waited for first.
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    // Listens to the window's request and does not depend on the application really ending. One
    // key press must give exactly one request.
    QSignalSpy quit(main, &DelegateWindow::quitRequested);
    QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
}

// The share of the symbol's pixels that stand out from a panel of the given colour.
int standingOut(const QImage& symbol, const QColor& panel) {
    QImage composed(symbol.size(), QImage::Format_ARGB32);
    composed.fill(panel);
    QPainter painter(&composed);
    painter.drawImage(0, 0, symbol);
    // Ends the painting before the pixels are read back.
    painter.end();
    int count = 0;
    for (int y = 0; y < composed.height(); ++y) {
        for (int x = 0; x < composed.width(); ++x) {
            count += std::abs(qGray(composed.pixel(x, y)) - qGray(panel.rgb())) >= 96 ? 1 : 0;
        }
    }
    return count;
}

TEST(TraySymbolTest, TheTraySymbolReadsOnLightAndDarkPanels) {
    // This test does not use the fixture, so it must make sure of the GUI application itself
    // before it creates a pixmap.
    test::ensureGuiApplication("offscreen");
    for (const StatusSymbol symbol : {StatusSymbol::stopCircle, StatusSymbol::waveformCircle,
                                      StatusSymbol::waveformBadgeExclamationmark, StatusSymbol::pauseCircle}) {
        // At a device pixel ratio of 1 this is 324 pixels, so the required 30 are about one in
        // eleven: enough for a thin outline, too many for a few stray edge pixels.
        const QImage image = TraySymbols::trayIcon(symbol).pixmap(QSize(18, 18)).toImage();
        ASSERT_FALSE(image.isNull()) << symbolName(symbol).toStdString();
        for (const QColor panel : {QColor(0xf6, 0xf5, 0xf4), QColor(Qt::white), QColor(0x24, 0x24, 0x24), QColor(Qt::black)}) {
            EXPECT_GE(standingOut(image, panel), 30)
                << symbolName(symbol).toStdString() << " on a " << panel.name().toStdString() << " panel";
        }
    }
}

TEST_F(AppDelegateTest, MenuSeparatorsShowInDarkMode) {
    // The palette belongs to the whole application, so it is put back at the end. The dark one is
    // set before the delegate exists, so the menu is made under it.
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(QxTheme::palette(QxAppearance::dark));
    AppDelegate delegate(services_.all());
    delegate.setupStatusItem();
    QMenu* menu = delegate.statusMenu();
    menu->popup(QPoint(0, 0));
    // The separator's geometry and the grabbed image are taken from a menu that has been laid out
    // and shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QImage drawn = menu->grab().toImage();
    QAction* separator = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            separator = action;
            break;
        }
    }
    ASSERT_NE(separator, nullptr);
    const QRect line = menu->actionGeometry(separator);
    const qreal scale = drawn.devicePixelRatio();
    // actionGeometry() uses the menu's logical coordinates, the image has device pixels; at a
    // ratio of 2 the point (50, 10) is pixel (100, 20). The top row of the separator's rectangle
    // serves as background, which holds as long as the line is drawn below it.
    const QColor background = drawn.pixelColor(QPoint(line.center().x(), line.top()) * scale);
    // Holds the largest grey difference from the background, lighter or darker, not a brightness.
    // The scan goes down the centre column, so a line drawn at any height in the row is found; its
    // first row compares with itself and gives 0.
    int brightest = 0;
    for (int y = line.top(); y <= line.bottom(); ++y) {
        brightest = std::max(brightest, std::abs(qGray(drawn.pixel(QPoint(line.center().x(), y) * scale)) -
                                                 qGray(background.rgb())));
    }
    EXPECT_GE(brightest, 24) << "the separator row is the menu's background colour throughout";
    menu->close();
    QApplication::setPalette(saved);
}

}  // namespace
}  // namespace quorix

#include "app/quorix_app.h"
#include "app/service_wiring.h"
#include "meetings/meeting_bindings.h"
#include "people/speaker_confirmation_view.h"
#include "speech/transcription_service.h"

namespace quorix {
namespace {

TEST_F(AppDelegateTest, LaunchWiringHandsTheStoreAndTheConfirmationWindowToMeetings) {
    QProcessEnvironment harness = outsideHarness();
    harness.insert("XCTestBundlePath", "");  // store in memory
    // Model downloads go to a closed loopback port: no test fetches models from the network.
    AppSettings::setValue(SettingKey<QString>{"whisperModelBaseURL"}, "http://127.0.0.1:9/");
    AppSettings::setValue(SettingKey<QString>{"vadModelBaseURL"}, "http://127.0.0.1:9/");
    // Made before the application, so messages from the model loading that the launch sets off are
    // caught from the start; the last wait depends on one of them.
    test::MessageCapture messages;
    // The download addresses are stored before this line because the launch begins loading the
    // models.
    QuorixApp app(harness, liveServiceBindings());
    connectServices();
    MeetingBindings& meetings = MeetingBindings::shared();
    EXPECT_EQ(meetings.modelContext, QuorixApp::sharedModelContext());
    ASSERT_NE(meetings.summarizer, nullptr);
    ASSERT_NE(meetings.speakerConfirmation, nullptr);

    // The request reaches the delegate, which opens the window with the confirmation flow.
    meetings.speakerConfirmation->showSpeakerConfirmation(
        Meeting::create("Retro", QDateTime::currentDateTimeUtc(), MeetingType::virtualMeeting));
    QWidget* window = app.appDelegate().window("speaker-confirm");
    ASSERT_NE(window, nullptr);
    // Finds the real confirmation view, which shows that the live bindings supply it and that the
    // request went the whole way to the window.
    EXPECT_NE(window->findChild<SpeakerConfirmationView*>(), nullptr);
    app.appDelegate().closeSpeakerConfirmation();
    EXPECT_EQ(app.appDelegate().window("speaker-confirm"), nullptr);
    // These bindings are shared by the whole process, so what this test wired in is dropped before
    // the application object goes out of scope.
    meetings.reset();
    // The launch started loading the speech model; let that refused download end before the
    // process does, so no network thread outlives the test.
    EXPECT_TRUE(QTest::qWaitFor([] { return TranscriptionService::shared().modelDownloadError().has_value(); }, 10000));
    // So has the voice detector's: its refused download ends in the energy fallback.
    EXPECT_TRUE(QTest::qWaitFor([&] { return messages.contains("falling back to energy detection"); }, 10000));
}

}  // namespace
}  // namespace quorix
