// Captures of each settings page, light and dark, as the frame pads them, saved under the build
// folder (tests/settings/captures/). Each capture is checked to be drawn in its appearance.
#include "settings/about_updates_page.h"
#include "settings/privacy_data_page.h"
#include "settings/recording_page.h"

#include "meetings/meeting_detection_service.h"
#include "platform/devauth/fake_device_owner_authenticator.h"
#include "platform/login_item/xdg_autostart_login_item.h"
#include "settings_page_fixture.h"
#include "shell/app_lock_service.h"
#include "shell/launch_at_login_service.h"
#include "shell/update_manager.h"
#include "speech/transcript_disk_service.h"

#include <QDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

class SettingsPagesScreenshots : public SettingsPageFixture {
protected:
    // The page in a window of the page background, padded by 24 as the frame's column pads it.
    static QString capture(QWidget* page, const QString& name, QxAppearance appearance) {
        QWidget host;
        host.setAutoFillBackground(true);
        QPalette colours = host.palette();
        colours.setColor(QPalette::Window, QxTheme::shared()->color(QxColor::background));
        host.setPalette(colours);
        auto* column = new QVBoxLayout(&host);
        column->setContentsMargins(24, 24, 24, 24);
        column->addWidget(page);
        column->addStretch(1);
        host.resize(760, qMax(400, host.sizeHint().height()));
        host.show();
        runEventsFor(50);
        const QImage image = host.grab().toImage();
        const QString folder = QStringLiteral(QUORIX_SETTINGS_CAPTURE_DIR);
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name +
                             (appearance == QxAppearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_EQ(image.pixelColor(2, 2), QxTheme::color(QxColor::background, appearance)) << name.toStdString();
        return path;
    }
};

TEST_F(SettingsPagesScreenshots, EachPageLightAndDark) {
    const QString autostart = dir.filePath(QStringLiteral("autostart"));
    LaunchAtLoginService launchAtLogin(
        std::make_shared<XdgAutostartLoginItem>(QStringLiteral("com.quorix.app"), dir.filePath("quorix"), autostart),
        false);
    MeetingDetectionService meetings;
    TranscriptDiskService transcriptDisk;
    AppLockService appLock(std::make_shared<FakeDeviceOwnerAuthenticator>());
    AppSettings::setValue(SettingsKeys::workHoursEnabled, true);
    AppSettings::setValue(SettingsKeys::saveTranscriptsToDisk, true);
    AppSettings::setValue(SettingsKeys::transcriptsDiskPath, dir.filePath(QStringLiteral("Meeting transcripts")));
    sources.setRecording(true);
    sources.setSystemAudioError(true);

    const QPalette desktop = QApplication::palette();
    for (const QxAppearance appearance : {QxAppearance::light, QxAppearance::dark}) {
        AppearanceScope scope(appearance);
        // The application gives standard widgets the tokens' palette when it follows the desktop.
        QApplication::setPalette(QxTheme::palette(appearance));
        capture(new RecordingPage({&sources, &meetings, &launchAtLogin, nullptr}), QStringLiteral("recording"),
                appearance);
        capture(new PrivacyDataPage({&sources, &transcriptDisk, &appLock}), QStringLiteral("privacy-data"), appearance);
        capture(new AboutUpdatesPage({QStringLiteral("1.4.0"), QStringLiteral("212")},
                                     []() -> UpdateManager& { return UpdateManager::shared(); }),
                QStringLiteral("about-updates"), appearance);
    }
    QApplication::setPalette(desktop);
}

}  // namespace
}  // namespace quorix::test
