/*
 * Runs the tray item, the launched application and audio capture against a private X server and a
 * real sound server. The first test drives a delegate inside this process from a fake status
 * source and compares the pixels of the tray slot with the symbols. The second starts the
 * executable and can judge it only from outside: its output, its files, the window tree, the sinks
 * and its exit code. The last one stops capture in this process and checks what is left at once.
 * Tests that need a microphone take a turn on the sound server first, because its default source
 * is shared.
 */
#include "app/app_delegate.h"
#include "core/app_settings.h"
#include "app/service_bindings.h"
#include "capture/audio_capture_service.h"
#include "app/tray_symbols.h"
#include "fake_status_source.h"
#include "gui_application.h"
#include "support/components.h"
#include "support/sound_server_control.h"
#include "x11_session.h"

#include <QAction>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <csignal>
#include <optional>

namespace quorix {
namespace {

using test::FakeStatusSource;

// The folder is made on demand; mkpath also succeeds when it is already there.
QString artifactPath(const QString& name) {
    QDir().mkpath(QStringLiteral(QUORIX_ARTIFACTS_DIR));
    return QDir(QStringLiteral(QUORIX_ARTIFACTS_DIR)).filePath(name);
}

// Which of our symbols the pixels of the tray slot show: the symbol whose shape overlaps the
// light pixels best (the tray is dark, the symbols are light).
StatusSymbol recognise(const QImage& slot) {
    // A slot with no light pixels gives every candidate a score of 0. The first candidate then
    // wins, because 0 beats the starting -1 and later ties do not replace it, so stopCircle is
    // also the answer for an empty slot.
    const QSize size = slot.size();
    StatusSymbol best = StatusSymbol::stopCircle;
    double bestScore = -1;
    for (StatusSymbol candidate :
         {StatusSymbol::stopCircle, StatusSymbol::pauseCircle, StatusSymbol::waveformBadgeExclamationmark,
          StatusSymbol::waveformCircle, StatusSymbol::waveformCircleFill, StatusSymbol::recordCircleFill,
          StatusSymbol::waveform, StatusSymbol::exclamationmarkTriangleFill}) {
        // An icon may return a pixmap smaller than the size asked for, so it is centred on a
        // canvas of the slot's size. Both images can then be compared at the same coordinates.
        const QPixmap pixmap = TraySymbols::trayIcon(candidate).pixmap(size);
        QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.drawPixmap((size.width() - pixmap.width()) / 2, (size.height() - pixmap.height()) / 2, pixmap);
        painter.end();
        int both = 0;
        int either = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const bool lit = qGray(slot.pixel(x, y)) >= 150;
                // The alpha test leaves out the faint edge pixels of the drawing, and the grey
                // limit is the one used for the slot, so both sides count light pixels by the same
                // measure.
                const bool ink = qAlpha(drawn.pixel(x, y)) >= 128 && qGray(drawn.pixel(x, y)) >= 150;
                both += lit && ink;
                either += lit || ink;
            }
        }
        // Shared pixels are divided by the pixels lit in either image, so extra ink costs as much
        // as missing ink. If an outline of 100 pixels is on screen, a filled shape of 400 that
        // covers it scores 100 / 400 = 0.25, while the outline itself scores 1. Counting only the
        // shared pixels would make the two equal.
        const double score = either == 0 ? 0 : double(both) / either;
        if (score > bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    return best;
}

class TrayOnX11Test : public ::testing::Test {
protected:
    // One session serves the whole suite, so a GUI application that connected to its display in
    // one test still has its server in the next.
    static void SetUpTestSuite() { session_ = new test::X11TraySession(); }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_DISPLAY");
        ASSERT_TRUE(session_->isReady()) << "Xvfb or trayer did not start";
        ASSERT_TRUE(dir_.isValid());
    }

    static test::X11TraySession* session_;
    QTemporaryDir dir_;
};

test::X11TraySession* TrayOnX11Test::session_ = nullptr;

// The names of the system-audio sinks a Quorix process has loaded on the sound server.
QStringList quorixSinks() {
    // The short listing has one sink per line with fields parted by tabs, and the name is the
    // second field. The size check passes over the empty piece that a final line break leaves.
    QStringList names;
    for (const QString& line : test::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                                   .split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 1 && fields[1].startsWith(QLatin1String("quorix_system_audio_"))) names << fields[1];
    }
    return names;
}

// A microphone on the shared sound server for one test: a sine source made the default. Without
// it the server's default source is the monitor of its output, which is never recorded as the
// microphone.
class TestMicrophone {
public:
    TestMicrophone() {
        // The turn comes before any change to the default source. It is also the first member, so
        // it is destroyed last: the destructor's body unloads the module while the turn is still
        // held.
        turn_.take();
        // pactl prints the index of the loaded module, which the destructor needs to unload it. An
        // empty answer means there is nothing to unload.
        module_ = test::pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                               QStringLiteral("source_name=quorix_tray_mic"), QStringLiteral("rate=48000")});
        test::pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_tray_mic")});
    }
    ~TestMicrophone() {
        if (!module_.isEmpty()) test::pactl({QStringLiteral("unload-module"), module_});
    }
    // A copy would unload the same module a second time.
    TestMicrophone(const TestMicrophone&) = delete;
    TestMicrophone& operator=(const TestMicrophone&) = delete;

private:
    test::SoundServerTurn turn_;  // other tests change the default source too
    QString module_;
};

// Whether some application's playback stream is connected to the sound server.
bool playbackConnected() {
    // Any stream counts, whoever plays it; the callers use this to wait until the player they have
    // just started is connected.
    return !test::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).isEmpty();
}

TEST_F(TrayOnX11Test, TrayItemShowsEachStateAndTheMenuItsRows) {
    // The xcb platform reads DISPLAY when the application object is created, so the variable has
    // to be set before that.
    qputenv("DISPLAY", session_->display().toUtf8());
    test::ensureGuiApplication("xcb");
    AppSettings::useStoreFile(dir_.filePath("settings.ini"));
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));

    auto status = std::make_shared<FakeStatusSource>();
    ServiceBindings bindings;
    bindings.status = status;
    AppDelegate delegate(bindings);
    delegate.setupStatusItem();
    delegate.startServices();
    // The tray host takes the icon in asynchronously, so the test waits for the window to appear
    // inside the panel and prints the window tree if it does not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->isDockedInTray(QStringLiteral("quorix-tests")); }, 10000))
        << session_->windowTree().toStdString();

    struct Case {
        const char* name;
        StatusSnapshot state;
        bool fillPulse;
        StatusSymbol expected;
    };
    // Fields not named in a row keep their defaults. The paused and attention rows also set
    // isRecording, so they check which state wins: the pause and the attention symbols are
    // expected over the plain recording one.
    const std::vector<Case> cases = {
        {"stopped", {}, false, StatusSymbol::stopCircle},
        {"recording", {.isRecording = true}, false, StatusSymbol::waveformCircle},
        {"paused", {.isPaused = true, .isRecording = true}, false, StatusSymbol::pauseCircle},
        {"attention", {.isRecording = true, .needsAttention = true}, false, StatusSymbol::waveformBadgeExclamationmark},
        {"in-meeting", {.isRecording = true, .isInMeeting = true}, true, StatusSymbol::waveformCircleFill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status->set(c.state);
        QTest::qWait(100);
        if (c.fillPulse) {
            ASSERT_TRUE(delegate.isPulseRunning());
            // The pulse switches the meeting icon between two looks. If it is on the unfilled one
            // at this moment, a single tick by hand brings the filled one that the row expects.
            if (!delegate.menuBarIconFilled()) delegate.pulseTick();
        }
        // The delegate's choice is checked before the pixels, so a wrong choice and a wrong
        // drawing fail at different lines.
        ASSERT_EQ(delegate.shownSymbol(), c.expected);
        QTest::qWait(400);
        const QRect slot = delegate.statusItem()->geometry();
        ASSERT_FALSE(slot.isEmpty());
        // Window 0 is the root window, so the grab holds what the screen really shows in the slot,
        // including the tray's own background.
        const QImage pixels = QGuiApplication::primaryScreen()->grabWindow(0, slot.x(), slot.y(), slot.width(), slot.height()).toImage();
        EXPECT_EQ(symbolName(recognise(pixels)), symbolName(c.expected));
        const QImage bar = QGuiApplication::primaryScreen()->grabWindow(0, slot.right() - 200, 0, 204, 40).toImage();
        EXPECT_TRUE(bar.save(artifactPath(QStringLiteral("tray-%1.png").arg(QLatin1String(c.name)))));
    }

    status->set({.isRecording = true, .isInMeeting = true, .currentMeeting = MenuMeetingInfo{"virtualMeeting", "Design review"},
                 .transcriptCount = 12});
    QMenu* menu = delegate.statusMenu();
    const QRect slot = delegate.statusItem()->geometry();
    // popup returns at once, unlike exec, so the test can go on to wait for the menu and read it.
    // The tray sits at the right edge, hence a starting point 260 pixels to the left of the slot's
    // end.
    menu->popup(QPoint(slot.right() - 260, slot.bottom() + 2));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::qWait(400);
    QStringList rows;
    // Separators get a visible mark, so the comparison covers where the groups of rows are divided
    // as well as their texts.
    for (QAction* action : menu->actions()) rows << (action->isSeparator() ? QStringLiteral("---") : action->text());
    EXPECT_EQ(rows, (QStringList{"In Meeting: Design review", "12 transcripts today", "---", "Open Quorix", "Pause Recording",
                                 "---", "Check for Updates…", "---", "Quit Quorix"}));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(artifactPath(QStringLiteral("tray-menu.png"))));
    menu->hide();

    delegate.openMainApp();
    QWidget* main = delegate.window(QStringLiteral("main"));
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    QTest::qWait(300);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(artifactPath(QStringLiteral("main-window.png"))));
    AppSettings::useStoreFile({});
}

// The second launch has to find the first one through a name on the session bus, so the test is
// skipped where there is no bus.
TEST_F(TrayOnX11Test, LaunchedAppRecordsFromItsTrayAndAnswersASecondLaunch) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "no session bus to hold the application's name";
    }
    qputenv("DISPLAY", session_->display().toUtf8());
    test::ensureGuiApplication("xcb");  // the event loop that reads the launched app's output
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", session_->display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QUORIX_LOG_STDERR", "1");  // its log is read from its output, journal or not
    environment.insert("XDG_DATA_HOME", dir_.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    environment.insert("XDG_STATE_HOME", dir_.filePath("state"));
    // An inherited value could move the data away from the XDG folders set above, where the checks
    // below look for it. Another test in this program sets this very variable with qputenv.
    environment.remove("QUORIX_DATA_DIR");
    {
        // Model downloads go to a closed loopback port: the test never fetches models.
        QDir().mkpath(dir_.filePath("config/Quorix"));
        // QSettings writes its file at the latest when it is destroyed. The inner block ends its
        // life before the application starts and reads the addresses.
        QSettings settings(dir_.filePath("config/Quorix/Quorix.conf"), QSettings::IniFormat);
        settings.setValue("whisperModelBaseURL", "http://127.0.0.1:9/");
        settings.setValue("vadModelBaseURL", "http://127.0.0.1:9/");
    }
    environment.remove("QUORIX_STATE_DIR");

    // Another application playing, so capture also taps the system audio.
    QProcess player;
    // Declared before the application's process, so on an early return the application is
    // destroyed first and the microphone stays until then.
    std::optional<TestMicrophone> microphone;
    if (test::componentAvailable("QUORIX_TEST_PULSE")) {
        microphone.emplace();
        // The random device never ends, so the stream stays connected until the test kills the
        // player.
        player.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--device=quorix_test_out"),
                                               QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                               QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                                               QStringLiteral("/dev/urandom")});
        ASSERT_TRUE(player.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor(playbackConnected, 5000));
    }

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&app, &QProcess::readyRead, [&] { output += app.readAll(); });
    app.start(QStringLiteral(QUORIX_APP_EXECUTABLE));
    ASSERT_TRUE(app.waitForStarted(5000));
    const auto waitForOutput = [&](const char* text) {
        // The wait also ends when the application exits, so a crash at launch fails at once and
        // not after 15 seconds. The second check tells the two endings apart. Output is collected
        // from the start, so a text printed before the call counts too.
        return QTest::qWaitFor([&] { return output.contains(text) || app.state() == QProcess::NotRunning; }, 15000) &&
               output.contains(text);
    };
    ASSERT_TRUE(waitForOutput("All services started")) << output.toStdString();

    const QString store = dir_.filePath("data/Quorix/Quorix.store");
    EXPECT_TRUE(QFileInfo::exists(store)) << "the store lives in the user's data folder";
    EXPECT_TRUE(QFileInfo::exists(dir_.filePath("data/Quorix/context/soul.md"))) << "the launch installs the context files";
    EXPECT_EQ(QFileInfo(dir_.filePath("data/Quorix")).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return session_->isDockedInTray(QStringLiteral("\"Quorix\"")); }, 10000))
        << session_->windowTree().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return session_->windowTree().contains(QStringLiteral("\"Quorix\": (\"quorix\" \"Quorix\")  1000x650")); },
        10000))
        << "the launch opens the main window\n" << session_->windowTree().toStdString();
    EXPECT_FALSE(output.contains("No system tray"));
    if (test::componentAvailable("QUORIX_TEST_PULSE")) {
        // The chain starts capture and the item shows it.
        EXPECT_TRUE(output.contains("Microphone permission: granted")) << output.toStdString();
        EXPECT_TRUE(output.contains("Audio capture started (recording: 1)")) << output.toStdString();
        // No value means that no such window is docked; an empty rectangle means that its line was
        // found but no geometry could be read from it.
        const auto slot = session_->dockedGeometry(QStringLiteral("\"Quorix\""));
        ASSERT_TRUE(slot.has_value() && !slot->isEmpty());
        QTest::qWait(500);
        const QImage pixels = QGuiApplication::primaryScreen()->grabWindow(0, slot->x(), slot->y(), slot->width(), slot->height()).toImage();
        // Recording, but the model's download went to a closed port: the item asks for attention.
        EXPECT_EQ(symbolName(recognise(pixels)), "waveform.badge.exclamationmark");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !QDir(dir_.filePath("data/Quorix/Audio")).entryList({"microphone_*.caf"}).isEmpty(); }, 10000));
        // The sidecar of the open segment exists once its first buffers are counted.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !QDir(dir_.filePath("data/Quorix/Audio")).entryList({"microphone_*.json"}).isEmpty(); }, 10000));
    }
    // Taken while the application runs, to be compared after the quit. Only these names must be
    // gone by then, so a sink that appears later does not fail the test.
    const QStringList sinksWhileRunning = quorixSinks();

    QProcess second;
    second.setProcessEnvironment(environment);
    // The same environment gives the second process the same bus, display and folders. It must end
    // by itself with code 0, while the first process logs the request and still has a single main
    // window.
    second.start(QStringLiteral(QUORIX_APP_EXECUTABLE));
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitForOutput("Another launch asked for the main window"));
    EXPECT_EQ(session_->windowTree().count(QStringLiteral("1000x650")), 1) << "fronted, not duplicated";
    EXPECT_TRUE(session_->screenshot(artifactPath(QStringLiteral("launched-app.png"))));
    EXPECT_EQ(app.state(), QProcess::Running) << "the recorder keeps running";

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(10000));
    // Collects the last output that readyRead has not delivered yet, so the check for the quit
    // message sees the whole log.
    output += app.readAll();
    // A process ended by the default action of SIGTERM would be reported as CrashExit. NormalExit
    // with code 0 shows that the signal was turned into an orderly quit.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(output.contains("Termination signal received; quitting")) << output.toStdString();
    if (test::componentAvailable("QUORIX_TEST_PULSE")) {
        // The quit closed the last segment and its sidecar says so, and no sink of ours is left.
        const QDir audio(dir_.filePath("data/Quorix/Audio"));
        const QStringList sidecars = audio.entryList({"microphone_*.json", "systemAudio_*.json"});
        ASSERT_FALSE(sidecars.isEmpty());
        for (const QString& name : sidecars) {
            QFile file(audio.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QJsonObject sidecar = QJsonDocument::fromJson(file.readAll()).object();
            EXPECT_TRUE(sidecar.contains("closedWallClock")) << name.toStdString() << " was not closed by the quit";
        }
        const QStringList sinksAfterQuit = quorixSinks();
        for (const QString& sink : sinksWhileRunning) {
            EXPECT_FALSE(sinksAfterQuit.contains(sink)) << sink.toStdString() << " outlived the quit";
        }
        player.kill();
        player.waitForFinished(5000);
    }
}

// The quit's capture stop returns only once both segments' sidecars say they were closed and
// the system-audio sink is unloaded: the process ends right after it.
TEST(QuitOnSoundServer, StoppingCaptureForTheQuitLeavesClosedSidecarsAndNoSink) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("QUORIX_DATA_DIR", dir.path().toUtf8());  // read by the capture service's first use
    test::ensureGuiApplication("offscreen");
    TestMicrophone microphone;
    QProcess player;
    player.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--device=quorix_test_out"),
                                           QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                           QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                                           QStringLiteral("/dev/urandom")});
    ASSERT_TRUE(player.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor(playbackConnected, 5000));

    AudioCaptureService& capture = AudioCaptureService::shared();
    // Stops the test here if the service was already set up with another folder, before it records
    // anything into it.
    ASSERT_EQ(capture.outputDirectory(), QDir(dir.path()).filePath("Audio"));
    auto starting = capture.startCapture();
    // Runs an event loop until the start has finished, so the state read below is the final one.
    QCoro::waitFor(starting);
    ASSERT_TRUE(capture.isRecording()) << capture.errorMessage().toStdString();
    ASSERT_EQ(capture.systemAudioErrorMessageValue(), std::nullopt) << capture.systemAudioErrorMessage().toStdString();
    const QDir audio(capture.outputDirectory());
    // Both sidecars must exist before the stop. Otherwise the loop below could run over an empty
    // list and pass without checking anything.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !audio.entryList({"microphone_*.json"}).isEmpty() && !audio.entryList({"systemAudio_*.json"}).isEmpty();
    }, 10000));
    ASSERT_FALSE(quorixSinks().isEmpty());

    // No event loop runs between this call and the checks, so work that the stop merely queued for
    // later would be seen as unfinished.
    liveServiceBindings().stopCapture();

    for (const QString& name : audio.entryList({"*.json"})) {
        QFile file(audio.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_TRUE(QJsonDocument::fromJson(file.readAll()).object().contains("closedWallClock"))
            << name.toStdString() << " was not closed when the stop returned";
    }
    EXPECT_EQ(quorixSinks(), QStringList{}) << "the system-audio sink outlived the stop";
    player.kill();
    player.waitForFinished(5000);
}

}  // namespace
}  // namespace quorix
