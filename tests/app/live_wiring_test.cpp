// The application's own wiring as main builds it (QuorixApp with liveServiceBindings(), the
// services' connections), on the real sound server: each step of the launch, the start chain,
// the quit and each menu action either reaches its real service, seen by what that service then
// does, or is named in notBuiltYet. A step bound to something that only logs, or left empty
// without being named, fails here.
#include "account/auth_service.h"
#include "account/calendar_service.h"
#include "app/app_delegate.h"
#include "app/quorix_app.h"
#include "app/service_bindings.h"
#include "capture/audio_capture_service.h"
#include "capture/audio_cleanup_service.h"
#include "capture/system_audio_tap_service.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "gui_application.h"
#include "meetings/meeting_bindings.h"
#include "meetings/meeting_detection_service.h"
#include "model/meeting.h"
#include "model/meeting_processing_status.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "people/speaker_confirmation_view.h"
#include "platform/crash/crash_client.h"
#include "recovery/audio_recovery_service.h"
#include "oversight/privacy_dashboard_view.h"
#include "review/audio_play_button.h"
#include "review/meeting_summary_view.h"
#include "shell/main_app_view.h"
#include "shell/sidebar.h"
#include "core/settings_keys.h"
#include "speakers/diarization_service.h"
#include "speakers/speaker_attribution_service.h"
#include "speech/transcription_service.h"
#include "oversight/metrics_service.h"
#include "oversight/pipeline_health_service.h"
#include "oversight/privacy_service.h"
#include "support/components.h"
#include "support/sound_server_control.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace quorix {
namespace {

using test::pactl;

// Sinks whose description marks them as our system-audio device.
int systemAudioDeviceCount() {
    return static_cast<int>(pactl({QStringLiteral("list"), QStringLiteral("sinks")})
                                .count(QStringLiteral("Description: Quorix System Audio\n")));
}

class LiveWiring : public ::testing::Test {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
        ASSERT_TRUE(dir_.isValid());
        test::ensureGuiApplication("offscreen");
        qputenv("QUORIX_DATA_DIR", dir_.filePath("data").toUtf8());
        qputenv("QUORIX_STATE_DIR", dir_.filePath("state").toUtf8());
        AppSettings::useStoreFile(dir_.filePath("settings.ini"));
        // Nothing is fetched from the network: model downloads find no server.
        AppSettings::setValue(SettingsKeys::whisperModelBaseURL, QStringLiteral("http://127.0.0.1:9/"));
        AppSettings::setValue(SettingsKeys::vadModelBaseURL, QStringLiteral("http://127.0.0.1:9/"));
    }
    void TearDown() override { AppSettings::useStoreFile({}); }

    QTemporaryDir dir_;
};

TEST_F(LiveWiring, EveryStepAndMenuActionReachesItsServiceOrIsNamedAsNotBuiltYet) {
    const ServiceBindings live = liveServiceBindings();
    QStringList names;
    for (const auto& step : live.steps()) {
        names << step.name;
        SCOPED_TRACE(step.name.toStdString());
        EXPECT_NE(step.bound, live.notBuiltYet.contains(step.name)) << "bound and not built, or neither";
    }
    for (const QString& name : live.notBuiltYet) EXPECT_TRUE(names.contains(name)) << name.toStdString();

    // The world the launch meets: a meeting left recording by an earlier run, an old segment,
    // a system-audio device left on the sound server. Other tests add system-audio devices too:
    // hold the sound server until the launch has cleaned up.
    test::SoundServerTurn turn;
    ASSERT_TRUE(turn.take());
    // A test that killed its application may have left one of its own behind as well.
    const int leftBefore = systemAudioDeviceCount();
    const QString orphanSink = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                      QStringLiteral("sink_name=quorix_system_audio_leftover"),
                                      QStringLiteral("sink_properties='device.description=\"Quorix System Audio\"'")});
    ASSERT_EQ(systemAudioDeviceCount(), leftBefore + 1);
    ASSERT_TRUE(QDir().mkpath(AppPaths::audioDirectory()));
    {
        QFile old(QDir(AppPaths::audioDirectory()).filePath("microphone_2020-01-01_00-00-00.caf"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(120, '\0'));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XCTestBundlePath"), QString());  // the store in memory
    QuorixApp app(environment, live);
    AppDelegate& delegate = app.appDelegate();
    const auto orphan = Meeting::create(QStringLiteral("Left recording"), QDateTime::currentDateTimeUtc().addSecs(-600),
                                        MeetingType::conversation);
    QuorixApp::sharedModelContext()->insert(orphan);
    ASSERT_TRUE(QuorixApp::sharedModelContext()->save().has_value());
    CrashClientOptions crash;
    crash.endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    crash.storageDirectory = dir_.filePath("reports");
    crash.appHangTimeoutSeconds = 30.0;
    QDir().mkpath(crash.storageDirectory);
    ASSERT_TRUE(CrashClient::shared().start(crash).has_value());

    // The launch (what applicationDidFinishLaunching does outside a test harness), then the chain.
    live.connectServices();
    live.destroyOrphanAggregates();
    live.installContextFiles();
    delegate.setupStatusItem();
    QSignalSpy started(&delegate, &AppDelegate::servicesStarted);
    QSignalSpy recoveryStates(&AudioRecoveryService::shared(), &AudioRecoveryService::stateChanged);
    delegate.startServices();
    ASSERT_TRUE(started.wait(30000)) << "the start chain did not finish";

    AudioCaptureService& capture = AudioCaptureService::shared();
    AudioCleanupService& cleanup = AudioCleanupService::shared();
    MeetingDetectionService* meetings = MeetingDetectionService::shared();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cleanup.audioFileCount() > 0; }, 10000));

    // What each bound step leaves behind in its service.
    const std::map<QString, std::function<void()>> reached = {
        {"connectServices", [&] { EXPECT_EQ(MeetingBindings::shared().modelContext, QuorixApp::sharedModelContext()); }},
        // The left-over device is gone; only capture's own may be there.
        {"destroyOrphanAggregates",
         [&] { EXPECT_EQ(systemAudioDeviceCount(), SystemAudioTapService::shared().isCapturing() ? 1 : 0); }},
        {"installContextFiles", [&] { EXPECT_TRUE(QFileInfo::exists(AppPaths::contextDirectory() + "/soul.md")); }},
        {"accountServiceConfigured", [&] { EXPECT_FALSE(live.accountServiceConfigured()); }},
        // Local mode: a restore has nothing to restore, and no reconnection runs.
        {"restoreSession", [&] {
             std::optional<SessionRestoreOutcome> outcome;
             live.restoreSession().then([&outcome](SessionRestoreOutcome o) { outcome = o; });
             ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 10000));
             EXPECT_EQ(*outcome, SessionRestoreOutcome::signedOut);
         }},
        {"startOfflineRecovery", [&] { EXPECT_FALSE(AuthService::shared().isReconnecting()); }},
        // Local mode: no backend, so no stored session counts.
        {"hasStoredSession", [&] {
             std::optional<bool> stored;
             live.hasStoredSession().then([&stored](bool s) { stored = s; });
             ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, 10000));
             EXPECT_FALSE(*stored);
         }},
        {"requestMicrophonePermission", [&] { EXPECT_TRUE(capture.isRecording()); }},
        {"startCapture", [&] { EXPECT_TRUE(capture.isRecording()) << capture.errorMessage().toStdString(); }},
        // Local mode: no account to refresh; meeting detection reads the calendar service's events.
        {"refreshCalendar", [&] {
             EXPECT_FALSE(CalendarService::shared().isPolling());
             ASSERT_NE(MeetingBindings::shared().calendar, nullptr);
             EXPECT_TRUE(MeetingBindings::shared().calendar->currentEvents().empty());
         }},
        {"closeOrphanedMeetings", [&] {
             EXPECT_EQ(orphan->processingStatusRaw(), rawValue(MeetingProcessingStatus::ready));
             EXPECT_TRUE(orphan->endTime().has_value());
         }},
        {"scheduleMeetingDetection", [&] { EXPECT_TRUE(meetings->isDetectionTimerRunning()); }},
        {"startAudioCleanup", [&] { EXPECT_GT(cleanup.audioFileCount(), 0); }},
        {"startMetrics", [&] { EXPECT_TRUE(POCMetricsService::shared().hasTimer()); }},
        {"startPrivacy", [&] { EXPECT_TRUE(PrivacyService::shared().hasWorkHoursTimer()); }},
        {"startPipelineHealth", [&] { EXPECT_TRUE(PipelineHealthService::shared().isStarted()); }},
        {"pauseRecording", [&] {
             live.pauseRecording();
             EXPECT_TRUE(PrivacyService::shared().isPaused());
             EXPECT_FALSE(capture.isRecording());
         }},
        {"resumeRecording", [&] {
             live.resumeRecording();
             EXPECT_FALSE(PrivacyService::shared().isPaused());
             EXPECT_TRUE(QTest::qWaitFor([&] { return capture.isRecording(); }, 10000));
         }},
        {"protectUntranscribedSegments", [&] {
             for (const QString& file : cleanup.protectedFileURLs())
                 EXPECT_TRUE(file.startsWith(capture.audioDirectoryForBackground())) << file.toStdString();
         }},
        {"startRecoveryPassIfIdle", [&] { EXPECT_GT(recoveryStates.count(), 0) << "no recovery pass started"; }},
        {"makeMainView", [&] {
             delegate.openMainApp();
             QWidget* window = delegate.window(QString::fromLatin1(AppDelegate::kMainWindow));
             ASSERT_NE(window, nullptr);
             auto* main = window->findChild<MainAppView*>();
             ASSERT_NE(main, nullptr);
             // Today's meeting sheet shows the meeting's detail page, as the registrations build it.
             QTest::mouseClick(main->sidebar()->row(AppTab::today), Qt::LeftButton);
             auto* today = qobject_cast<PrivacyDashboardView*>(main->currentPage());
             ASSERT_NE(today, nullptr);
             today->openMeeting(orphan);
             auto* detail = today->findChild<MeetingSummaryView*>();
             ASSERT_NE(detail, nullptr) << "the sheet says the detail is not available";
             EXPECT_EQ(detail->meeting(), orphan);
         }},
        {"makeSignInView", [&] {
             QWidget* view = live.makeSignInView({});
             ASSERT_NE(view, nullptr);
             // Local mode: the window says why there is no sign-in.
             QList<QLabel*> labels = view->findChildren<QLabel*>();
             if (auto* label = qobject_cast<QLabel*>(view)) labels.append(label);
             EXPECT_TRUE(std::ranges::any_of(labels, [](const QLabel* label) {
                 return label->text().startsWith("No account service is configured.");
             }));
             delete view;
         }},
        // The confirmation flow over a stored meeting, with the review's play button per statement.
        {"makeSpeakerConfirmationView", [&] {
             auto meeting = Meeting::create("Retro", QDateTime::currentDateTimeUtc(), MeetingType::virtualMeeting);
             auto statement = Transcript::create("Who said this?", QDateTime::currentDateTimeUtc(),
                                                 QDateTime::currentDateTimeUtc().addSecs(3), AudioSource::microphone);
             QuorixApp::sharedModelContext()->insert(meeting);
             QuorixApp::sharedModelContext()->insert(statement);
             statement->setMeeting(meeting);
             bool completed = false;
             QWidget* view = live.makeSpeakerConfirmationView(meeting, [&] { completed = true; });
             auto* flow = qobject_cast<SpeakerConfirmationView*>(view);
             ASSERT_NE(flow, nullptr);
             flow->show();
             EXPECT_EQ(flow->positionText(), "1 of 1");
             EXPECT_NE(flow->findChild<AudioPlayButton*>(), nullptr);
             flow->skipAll();
             EXPECT_TRUE(completed);
             delete view;
             QuorixApp::sharedModelContext()->remove(statement);
             QuorixApp::sharedModelContext()->remove(meeting);
         }},
        // No feed is configured: the check says so, plainly, in its own window.
        {"checkForUpdates", [&] {
             live.checkForUpdates();
             QMessageBox* shown = nullptr;
             EXPECT_TRUE(QTest::qWaitFor([&] {
                 for (QWidget* widget : QApplication::topLevelWidgets()) {
                     if (widget->objectName() == "software-update" && widget->isVisible()) shown = qobject_cast<QMessageBox*>(widget);
                 }
                 return shown != nullptr;
             }, 10000));
             ASSERT_NE(shown, nullptr);
             EXPECT_EQ(shown->text(), "No Update Feed");
             EXPECT_TRUE(shown->informativeText().contains("SUFeedURL"));
             shown->close();
         }},
        // The quit's steps, checked after the quit below.
        {"stopHangWatchdog", [] {}},
        {"stopCapture", [] {}},
        {"stopSpeakerAttribution", [] {}},
        {"stopTranscription", [] {}},
        {"stopMetricsTimer", [] {}},
        {"logMetricsSummary", [] {}},
        {"stopPrivacy", [] {}},
        {"stopPipelineHealth", [] {}},
        {"finishTokenWrites", [] {}},
    };
    for (const auto& step : live.steps()) {
        if (!step.bound) continue;
        SCOPED_TRACE(step.name.toStdString());
        const auto check = reached.find(step.name);
        ASSERT_NE(check, reached.end()) << "a bound step without a check of what it reaches";
        check->second();
    }

    // Each menu action goes through the bindings named here; a new action must be added.
    const std::map<MenuAction, QStringList> actionSteps = {
        {MenuAction::none, {}},
        {MenuAction::openMainApp, {"makeMainView"}},
        {MenuAction::toggleRecording, {"pauseRecording", "resumeRecording"}},
        {MenuAction::checkForUpdates, {"checkForUpdates"}},
        {MenuAction::quit, {"stopHangWatchdog", "stopCapture", "stopSpeakerAttribution", "stopTranscription", "stopMetricsTimer",
                            "logMetricsSummary", "stopPrivacy", "stopPipelineHealth", "finishTokenWrites"}},
    };
    delegate.menuNeedsUpdate();
    for (bool paused : {false, true}) {
        StatusSnapshot state = live.status->read();
        state.isPaused = paused;
        state.hasStartedServices = true;
        for (const MenuRow& row : buildMenuRows(state)) {
            SCOPED_TRACE(row.title.toStdString());
            const auto found = actionSteps.find(row.action);
            ASSERT_NE(found, actionSteps.end()) << "a menu action the wiring test does not know";
            for (const QString& name : found->second) {
                const bool bound = std::ranges::any_of(live.steps(), [&](const auto& s) { return s.name == name && s.bound; });
                EXPECT_TRUE(bound || live.notBuiltYet.contains(name)) << name.toStdString();
            }
        }
    }

    // Quit, as the menu's Quit reaches it.
    ASSERT_TRUE(CrashClient::shared().isWatchingForHangs());
    delegate.applicationWillTerminate();
    EXPECT_FALSE(capture.isRecording());
    EXPECT_EQ(systemAudioDeviceCount(), 0);
    EXPECT_TRUE(SpeakerAttributionService::shared().isShutDown());
    EXPECT_TRUE(DiarizationService::shared().isShutDown());
    EXPECT_TRUE(TranscriptionService::shared().isShutDown());
    EXPECT_FALSE(POCMetricsService::shared().hasTimer());
    EXPECT_FALSE(PrivacyService::shared().hasWorkHoursTimer());
    EXPECT_FALSE(PipelineHealthService::shared().isStarted());
    EXPECT_FALSE(CrashClient::shared().isWatchingForHangs());
    if (!orphanSink.isEmpty()) pactl({QStringLiteral("unload-module"), orphanSink});
}

}  // namespace
}  // namespace quorix
