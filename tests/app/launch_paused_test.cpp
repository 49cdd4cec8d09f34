// A manual pause chosen in an earlier run holds from the first moment of the next launch: the
// live start chain does not start capture, the privacy service restores the pause, and nothing is
// recorded until the user resumes from the tray. On the shared sound server with a sine source as
// the microphone.
#include "app/service_bindings.h"
#include "capture/audio_capture_service.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "gui_application.h"
#include "oversight/privacy_service.h"
#include "support/components.h"
#include "support/event_loop.h"
#include "support/sound_server_control.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace quorix {
namespace {

using test::pactl;

QStringList segmentFiles() {
    return QDir(AppPaths::audioDirectory()).entryList({QStringLiteral("*.caf"), QStringLiteral("*.json")}, QDir::Files);
}

TEST(LaunchWithStoredPause, RecordsNothingUntilTheUserResumes) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
    test::ensureGuiApplication("offscreen");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::SoundServerTurn turn;
    ASSERT_TRUE(turn.take());
    qputenv("QUORIX_DATA_DIR", dir.filePath("data").toUtf8());
    AppSettings::useStoreFile(dir.filePath("settings.ini"));
    AppSettings::setValue(SettingsKeys::whisperModelBaseURL, QStringLiteral("http://127.0.0.1:9/"));
    AppSettings::setValue(SettingsKeys::vadModelBaseURL, QStringLiteral("http://127.0.0.1:9/"));
    const QString mic = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                               QStringLiteral("source_name=quorix_launch_mic"), QStringLiteral("rate=48000")});
    ASSERT_FALSE(mic.isEmpty());
    pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_launch_mic")});

    // The previous run was paused by hand.
    AppSettings::setValue(SettingsKeys::privacyManuallyPaused, true);
    const ServiceBindings live = liveServiceBindings();
    live.connectServices();
    auto starting = live.startCapture();
    const CaptureStartReport report = QCoro::waitFor(starting);
    EXPECT_FALSE(report.isRecording);
    live.startPrivacy();
    EXPECT_TRUE(PrivacyService::shared().isPaused());
    EXPECT_FALSE(AudioCaptureService::shared().isRecording());
    // Give capture every chance to write something it should not.
    test::waitUntil([] { return !segmentFiles().isEmpty(); }, 1500);
    EXPECT_TRUE(segmentFiles().isEmpty()) << segmentFiles().join(' ').toStdString();

    // The tray's resume records again.
    live.resumeRecording();
    EXPECT_FALSE(PrivacyService::storedManualPause());
    EXPECT_TRUE(test::waitUntil([] { return AudioCaptureService::shared().isRecording() && !segmentFiles().isEmpty(); }));
    live.pauseRecording();
    EXPECT_FALSE(AudioCaptureService::shared().isRecording());
    EXPECT_TRUE(PrivacyService::storedManualPause());

    live.stopPrivacy();
    live.stopCapture();
    pactl({QStringLiteral("unload-module"), mic});
    turn.release();
    AppSettings::useStoreFile({});
}

}  // namespace
}  // namespace quorix
