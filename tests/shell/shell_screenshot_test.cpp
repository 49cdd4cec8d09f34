// Saves light and dark captures of the main window and the design-kit gallery under the build
// folder (tests/shell/captures/), for people to look at, and checks that each appearance really
// draws its own background.
#include "shell_test_support.h"

#include "core/app_settings.h"
#include "shell/gallery/qx_gallery.h"
#include "shell/main_app_view.h"
#include "shell/main_window_state.h"
#include "shell/page_registry.h"
#include "shell/sidebar.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

QString captureDir() {
    const QString dir = QStringLiteral(QUORIX_SHELL_CAPTURE_DIR);
    QDir().mkpath(dir);
    return dir;
}

struct CaptureCase {
    const char* name;
    QxAppearance appearance;
};

class ShellScreenshot : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(ShellScreenshot, MainWindowWithEveryBanner) {
    const CaptureCase& param = GetParam();
    AppearanceScope scope(param.appearance);
    AppSettings::setValue(SettingsKeys::appLockEnabled, false);

    MainWindowState state;
    state.setRecording(true);
    state.setInMeeting(true);
    state.setCurrentMeeting(CurrentMeetingInfo{QStringLiteral("Virtual Meeting"), QStringLiteral("virtualMeeting")});
    state.setMicSpeechDetected(true);
    state.setSystemAudioErrorMessage(QStringLiteral("Quorix cannot reach the sound server's monitor of "
                                                    "other applications' playback."));
    state.setOfflineAuthPending(true);
    state.setModelDownloadError(QStringLiteral("Couldn't download the Whisper Large v3 model. Check your internet "
                                               "connection and restart Quorix, or pick a smaller model in Settings "
                                               "→ AI."));
    PageRegistry registry;
    MainAppView view(&state, &registry);
    view.resize(1080, 720);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !view.hasAnyLLMKey(); }));
    runEventsFor(250);

    const QImage image = view.grab().toImage();
    const QString path = captureDir() + QStringLiteral("/main_window_%1.png").arg(QLatin1String(param.name));
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    // The page area (bottom right) is the page background of this appearance.
    EXPECT_TRUE(colourNear(image.pixelColor(image.width() - 5, image.height() - 5), token(QxColor::background)));
    // The sidebar (bottom left) lies on the sunken surface.
    EXPECT_TRUE(colourNear(image.pixelColor(5, image.height() - 5), token(QxColor::surfaceSunken)));

    // The smallest the window may be, with the same content.
    view.resize(view.minimumSize());
    runEventsFor(100);
    const QImage smallest = view.grab().toImage();
    EXPECT_EQ(smallest.size(), QSize(800, 600));
    ASSERT_TRUE(smallest.save(captureDir() + QStringLiteral("/main_window_minimum_%1.png").arg(QLatin1String(param.name))));
}

TEST_P(ShellScreenshot, Gallery) {
    const CaptureCase& param = GetParam();
    AppearanceScope scope(param.appearance);
    QxGallery gallery;
    gallery.resize(760, 980);
    gallery.show();
    runEventsFor(400);
    const QImage image = gallery.grab().toImage();
    const QString path = captureDir() + QStringLiteral("/gallery_%1.png").arg(QLatin1String(param.name));
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    EXPECT_TRUE(colourNear(image.pixelColor(2, 2), token(QxColor::background)));
}

INSTANTIATE_TEST_SUITE_P(Appearances, ShellScreenshot,
                         ::testing::Values(CaptureCase{"light", QxAppearance::light},
                                           CaptureCase{"dark", QxAppearance::dark}),
                         [](const ::testing::TestParamInfo<CaptureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorix::test
