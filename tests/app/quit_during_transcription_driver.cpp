// The application's quit path while a long transcription is inside the Whisper engine, as a
// process of its own so that its exit (status, sanitizer reports) can be checked: main.cpp's
// sequence with the live bindings and the real wiring, a running hang watchdog, one long chunk;
// Quit (what the menu's Quit does) once the chunk is being transcribed. The model folder and the
// settings file come from the test (QUORIX_DATA_DIR, QUORIX_TEST_SETTINGS). Prints what still runs
// once the termination sequence is over.
#include "app/app_delegate.h"
#include "app/application_exit.h"
#include "app/quorix_app.h"
#include "app/service_bindings.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "model/audio_source.h"
#include "platform/crash/crash_client.h"
#include "speech/inference_runner.h"
#include "speech/transcription_service.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kChunkSeconds = 240;

std::vector<float> longChunk() {
    std::vector<float> samples(static_cast<std::size_t>(kChunkSeconds) * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
    return samples;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorix"));
    QApplication::setQuitOnLastWindowClosed(false);
    quorix::AppSettings::useStoreFile(qEnvironmentVariable("QUORIX_TEST_SETTINGS"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XCTestBundlePath"), QString());  // the store in memory
    quorix::QuorixApp app(environment, quorix::liveServiceBindings());
    quorix::AppDelegate& delegate = app.appDelegate();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &quorix::AppDelegate::applicationWillTerminate);

    const QString reports = QDir(quorix::AppPaths::stateDirectory()).filePath(QStringLiteral("CrashReports"));
    QDir().mkpath(reports);
    quorix::CrashClientOptions crash;
    crash.endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    crash.storageDirectory = reports;
    crash.appHangTimeoutSeconds = 1.0;
    if (!quorix::CrashClient::shared().start(crash)) return 3;

    // What main's launch does first: the services' wiring, which loads the selected model.
    quorix::liveServiceBindings().connectServices();
    quorix::TranscriptionService& transcription = quorix::TranscriptionService::shared();
    transcription.enqueueChunk(longChunk(), quorix::AudioSource::microphone, std::nullopt, std::nullopt);

    bool transcribingAtQuit = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (transcription.isTranscribing() && quorix::InferenceRunner::runningCount() > 0) {
            poll.stop();
            // Well inside the engine, not at its first step.
            QTimer::singleShot(300, [&] {
                transcribingAtQuit = quorix::InferenceRunner::runningCount() > 0;
                QCoreApplication::quit();
            });
        }
    });
    poll.start();
    QTimer::singleShot(120000, [] { QCoreApplication::exit(2); });

    const int status = quorix::finishApplication(QApplication::exec());
    std::printf("transcribing at quit: %s\n", transcribingAtQuit ? "yes" : "no");
    std::printf("transcripts stored: %lld\n", static_cast<long long>(transcription.transcriptCount()));
    std::printf("transcriptions running after quit: %d\n", quorix::InferenceRunner::runningCount());
    std::printf("hang watchdog running after quit: %s\n",
                quorix::CrashClient::shared().isWatchingForHangs() ? "yes" : "no");
    return status;
}
