// Captures of each settings page in the settings view, light and dark, saved under the build
// folder (tests/settings/captures/). Each capture is checked to be drawn in its appearance, with
// the design kit's controls only, whose check boxes stand out from the card they sit on.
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
#include "shell/qx_check_box.h"
#include "shell/qx_combo_box.h"
#include "shell/update_manager.h"
#include "speech/transcript_disk_service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quorix::test {
namespace {

// The relative luminance of a colour, as contrast ratios are worked out.
double luminance(const QColor& colour) {
    const auto linear = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// The strongest contrast between the ground beside a check box (4 pixels before it) and any pixel
// of its box, within its leading 14 pixels, where no text reaches: at least 3:1 where the box can
// be seen.
double boxContrast(const QImage& image, const QWidget& view, const QCheckBox& box) {
    constexpr int boxWidth = 14;
    const QPoint origin = box.mapTo(&view, QPoint(0, 0));
    const QColor ground = image.pixelColor(origin.x() - 4, origin.y() + box.height() / 2);
    double strongest = 1.0;
    for (int y = origin.y(); y < origin.y() + box.height(); ++y) {
        for (int x = origin.x(); x < origin.x() + boxWidth; ++x) {
            strongest = std::max(strongest, contrast(image.pixelColor(x, y), ground));
        }
    }
    return strongest;
}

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

        // A plain Qt control takes the desktop style's look, which the tokens do not reach.
        for (const QComboBox* menu : view.findChildren<QComboBox*>()) {
            EXPECT_NE(qobject_cast<const QxComboBox*>(menu), nullptr)
                << name.toStdString() << ": a plain pop-up menu " << menu->accessibleName().toStdString();
        }
        for (const QCheckBox* box : view.findChildren<QCheckBox*>()) {
            EXPECT_NE(qobject_cast<const QxCheckBox*>(box), nullptr)
                << name.toStdString() << ": a plain check box " << box->text().toStdString();
            if (!box->isVisibleTo(&view)) continue;
            EXPECT_GE(boxContrast(image, view, *box), 3.0)
                << name.toStdString() << ": the box of \"" << box->text().toStdString() << "\" ("
                << (box->isChecked() ? "checked" : "unchecked") << ") is hard to see in "
                << (appearance == QxAppearance::dark ? "dark" : "light");
        }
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
        AppSettings::setValue(SettingsKeys::workHoursEnabled, false);
        capture(AppTab::recording, QStringLiteral("recording-all-day"), appearance, 760);
        AppSettings::setValue(SettingsKeys::workHoursEnabled, true);
        capture(AppTab::calendars, QStringLiteral("calendars"), appearance, 640);
        capture(AppTab::privacyData, QStringLiteral("privacy-data"), appearance, 1000);
        capture(AppTab::aboutUpdates, QStringLiteral("about-updates"), appearance, 400);
    }
    QApplication::setPalette(desktop);
}

}  // namespace
}  // namespace quorix::test
