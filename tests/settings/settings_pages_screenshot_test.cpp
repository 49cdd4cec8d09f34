// Captures of each settings page in the settings view, light and dark, saved under the build
// folder (tests/settings/captures/). Each capture is checked to be drawn in its appearance.
#include "settings/about_updates_page.h"
#include "settings/calendars_page.h"
#include "settings/privacy_data_page.h"
#include "settings/recording_page.h"
#include "settings/settings_pages.h"
#include "settings/settings_view.h"

#include "meetings/meeting_detection_service.h"
#include "platform/devauth/fake_device_owner_authenticator.h"
#include "platform/login_item/xdg_autostart_login_item.h"
#include "settings_page_fixture.h"
#include "shell/app_lock_service.h"
#include "shell/launch_at_login_service.h"
#include "shell/update_manager.h"
#include "speech/transcript_disk_service.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

class SettingsPagesScreenshots : public SettingsPageFixture {
protected:
    void TearDown() override {
        for (const AppTab tab : {AppTab::recording, AppTab::calendars, AppTab::privacyData, AppTab::aboutUpdates}) {
            registerSettingsPage(tab, nullptr);
        }
        SettingsPageFixture::TearDown();
    }

    // The page as the settings view shows it, tall enough to hold all of it.
    static void capture(AppTab tab, const QString& name, QxAppearance appearance, int height) {
        SettingsView view(tab);
        view.resize(760, height);
        view.show();
        // Lets queued work (a calendar list that fails to load, the cards it redraws) settle first.
        runEventsFor(300);
        const QImage image = view.grab().toImage();
        const QString folder = QStringLiteral(QUORIX_SETTINGS_CAPTURE_DIR);
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name +
                             (appearance == QxAppearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_EQ(image.pixelColor(4, 4), QxTheme::color(QxColor::background, appearance)) << name.toStdString();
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
    ASSERT_TRUE(KeychainHelper::saveData(
                    encodeAccounts({{QStringLiteral("g1"), QStringLiteral("ada@example.com"), QStringLiteral("google"),
                                     {{QStringLiteral("work"), QStringLiteral("Work"), true},
                                      {QStringLiteral("home"), QStringLiteral("Home"), false}},
                                     std::nullopt},
                                    {QStringLiteral("g2"), QStringLiteral("ada@contoso.example"),
                                     QStringLiteral("microsoft"), {}, std::nullopt}}),
                    QString::fromLatin1(CalendarService::kAccountsItem))
                    .has_value());
    calendars = std::make_unique<CalendarService>(CalendarServiceEnvironment{});
    registerSettingsPage(AppTab::recording, [&](SettingsView&) {
        return new RecordingPage({&sources, &meetings, &launchAtLogin, calendars.get(), nullptr});
    });
    registerSettingsPage(AppTab::calendars, [&](SettingsView&) { return new CalendarsPage(calendars.get(), {}); });
    registerSettingsPage(AppTab::privacyData, [&](SettingsView&) {
        return new PrivacyDataPage({&sources, &transcriptDisk, &appLock});
    });
    registerSettingsPage(AppTab::aboutUpdates, [](SettingsView&) {
        return new AboutUpdatesPage({QStringLiteral("1.4.0"), QStringLiteral("212")},
                                    []() -> UpdateManager& { return UpdateManager::shared(); });
    });

    const QPalette desktop = QApplication::palette();
    for (const QxAppearance appearance : {QxAppearance::light, QxAppearance::dark}) {
        AppearanceScope scope(appearance);
        // The application gives standard widgets the tokens' palette when it follows the desktop.
        QApplication::setPalette(QxTheme::palette(appearance));
        capture(AppTab::recording, QStringLiteral("recording"), appearance, 760);
        capture(AppTab::calendars, QStringLiteral("calendars"), appearance, 640);
        capture(AppTab::privacyData, QStringLiteral("privacy-data"), appearance, 1000);
        capture(AppTab::aboutUpdates, QStringLiteral("about-updates"), appearance, 400);
    }
    QApplication::setPalette(desktop);
}

}  // namespace
}  // namespace quorix::test
