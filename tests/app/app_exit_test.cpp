// How the application process ends, seen from outside: a quit while a long transcription runs
// ends with status 0, nothing of the transcription or the hang watchdog still running when static
// objects are destroyed and (in a sanitizer build) no sanitizer report; a termination signal on a
// desktop without a tray host runs the quit sequence and ends the process; a data folder it cannot
// write to ends it with an error status after saying so, not with an abort.
#include "engine/whisper/test_model_file.h"
#include "launched_app.h"
#include "support/components.h"
#include "support/private_sound_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(QuitDuringTranscription, EndsCleanlyWithNothingLeftRunning) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
    if (test::sharedModelPath("whisper-vocab-en.ggml.bin").empty()) {
        GTEST_SKIP() << "../shared/models/whisper-vocab-en.ggml.bin is absent";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Models")));
    // About the size of the smallest real model, so that a long chunk keeps the engine busy.
    whisper::test::TestModelSpec spec;
    spec.state = 384;
    spec.heads = 6;
    spec.audioLayers = 4;
    spec.textLayers = 4;
    ASSERT_TRUE(whisper::test::writeTestModel(QUORIX_SHARED_MODELS_DIR, (data + "/Models/ggml-small.bin").toStdString(),
                                              spec));
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Nothing is fetched: model downloads find no server.
        file.write("[General]\nwhisperModel=openai_whisper-small\nwhisperModelBaseURL=http://127.0.0.1:9/\n"
                   "vadModelBaseURL=http://127.0.0.1:9/\n");
    }

    QProcess driver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORIX_DATA_DIR"), data);
    environment.insert(QStringLiteral("QUORIX_STATE_DIR"), dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("QUORIX_TEST_SETTINGS"), settings);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    driver.setProcessEnvironment(environment);
    driver.start(QStringLiteral(QUORIX_QUIT_DRIVER), {});
    ASSERT_TRUE(driver.waitForFinished(180000)) << "the quit did not end the process";
    const QString out = QString::fromUtf8(driver.readAllStandardOutput());
    const QString err = QString::fromUtf8(driver.readAllStandardError());
    const std::string shown = (out + err).toStdString();

    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit) << shown;
    EXPECT_EQ(driver.exitCode(), 0) << shown;
    EXPECT_TRUE(out.contains(QStringLiteral("transcribing at quit: yes"))) << shown;
    EXPECT_TRUE(out.contains(QStringLiteral("transcripts stored: 0"))) << "the chunk ended before the quit\n" << shown;
    EXPECT_TRUE(out.contains(QStringLiteral("transcriptions running after quit: 0"))) << shown;
    EXPECT_TRUE(out.contains(QStringLiteral("hang watchdog running after quit: no"))) << shown;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer"}) {
        EXPECT_FALSE(err.contains(QLatin1String(report))) << shown;
    }
}

// A logout (SIGTERM), Ctrl-C (SIGINT) or a closed terminal (SIGHUP) while recording, with no tray
// host: the main window minimises instead of closing, and that must not hold the quit back. The
// quit sequence runs (the session summary, today's recorded time saved, every segment closed) and
// the process ends by itself.
TEST(TerminationSignalWithoutTrayHost, RunsTheQuitSequenceAndEndsTheProcess) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
    struct Case {
        const char* name;
        int signalNumber;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        test::PrivateSoundServer server({QStringLiteral("module-null-sink sink_name=speakers"),
                                         QStringLiteral("module-sine-source source_name=mic rate=48000")});
        ASSERT_TRUE(server.start());
        server.pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});

        test::LaunchedApp app;
        ASSERT_TRUE(app.start(QStringLiteral(QUORIX_APP_EXECUTABLE)));
        ASSERT_TRUE(app.waitForOutput("All services started")) << app.output().toStdString();
        ASSERT_TRUE(app.output().contains("Audio capture started (recording: 1)")) << app.output().toStdString();
        ASSERT_TRUE(app.output().contains("No system tray")) << "a tray host was found\n" << app.output().toStdString();
        // Recording long enough for a segment with a sidecar and a measurable recorded time.
        QElapsedTimer recorded;
        recorded.start();
        const QDir audio(app.audioFolder());
        while (audio.entryList({QStringLiteral("microphone_*.json")}).isEmpty() && recorded.elapsed() < 15000) {
            app.wait(100);
        }
        ASSERT_FALSE(audio.entryList({QStringLiteral("microphone_*.json")}).isEmpty()) << app.output().toStdString();
        app.wait(static_cast<int>(std::max<qint64>(0, 2000 - recorded.elapsed())));

        app.signal(c.signalNumber);
        ASSERT_TRUE(app.waitForExit(20000)) << "still running 20 s after the signal\n" << app.output().toStdString();
        const std::string shown = app.output().toStdString();
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << shown;
        EXPECT_EQ(app.process().exitCode(), 0) << shown;
        EXPECT_TRUE(app.output().contains("Termination signal received; quitting")) << shown;
        EXPECT_TRUE(app.output().contains("=== SESSION SUMMARY ===")) << shown;
        const QSettings settings(app.settingsPath(), QSettings::IniFormat);
        EXPECT_GE(settings.value(QStringLiteral("quorix.privacy.hoursAccumulatedSecondsToday")).toDouble(), 1.0)
            << "today's recorded time was not saved\n" << shown;
        for (const QString& name : audio.entryList({QStringLiteral("*.json")})) {
            QFile file(audio.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_TRUE(QJsonDocument::fromJson(file.readAll()).object().contains(QStringLiteral("closedWallClock")))
                << name.toStdString() << " was not closed by the quit\n" << shown;
        }
    }
}

TEST(UnwritableDataFolder, TheApplicationSaysSoAndEndsWithAnErrorStatus) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORIX_DATA_DIR"), dir.filePath(QStringLiteral("blocker/data")));
    environment.insert(QStringLiteral("QUORIX_STATE_DIR"), dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(QUORIX_APP_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    // The dialog waits for the user; a termination signal closes it as the user's OK would.
    while (!output.contains("Failed to create ModelContainer") && app.state() == QProcess::Running &&
           waited.elapsed() < 30000) {
        app.waitForReadyRead(200);
        output += app.readAll();
    }
    ASSERT_TRUE(output.contains("Failed to create ModelContainer")) << output.toStdString();
    QThread::msleep(300);  // the dialog is up
    ASSERT_EQ(app.state(), QProcess::Running) << "ended before showing the dialog:\n" << output.toStdString();
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(10000));
    output += app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(app.exitCode(), 1) << output.toStdString();
}

}  // namespace
}  // namespace quorix
