// The About and updates page: its version line, and "Check for Updates" against a loopback https
// feed through the real update manager, which shows the outcome in its own window.
#include "settings/about_updates_page.h"

#include "core/app_settings.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/update_manager.h"
#include "shell_test_support.h"
#include "support/provider_server.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

TEST(AboutUpdatesPage, ShowsTheVersionWithItsBuildWhenTheBuildHasANumber) {
    struct Case {
        const char* name;
        AppInfo info;
        QString shown;
    };
    const QList<Case> cases{
        {"both", {QStringLiteral("1.4.0"), QStringLiteral("212")}, QStringLiteral("1.4.0 (212)")},
        {"no build number", {QStringLiteral("1.4.0"), std::nullopt}, QStringLiteral("1.4.0")},
        {"an empty build number", {QStringLiteral("1.4.0"), QString()}, QStringLiteral("1.4.0")},
        {"no version", {std::nullopt, QStringLiteral("7")}, QStringLiteral("0.0.0 (7)")},
        {"neither", {std::nullopt, std::nullopt}, QStringLiteral("0.0.0")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AboutUpdatesPage page(testCase.info, []() -> UpdateManager& { return UpdateManager::shared(); });
        EXPECT_EQ(page.versionLabel()->text(), testCase.shown);
    }
}

class AboutUpdatesCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        AppSettings::setValue(SettingsKeys::updateFeedURL, server.baseUrl().toString() + "/feed.json");
    }
    void TearDown() override {
        AppSettings::remove(SettingsKeys::updateFeedURL);
        AppSettings::remove(SettingsKeys::updateLastCheckTime);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QStringLiteral("software-update")) delete window;
        }
    }

    // The outcome window the update manager opened, once it is visible.
    static QMessageBox* outcomeWindow() {
        QMessageBox* found = nullptr;
        waitUntil([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (box && box->objectName() == QStringLiteral("software-update") && box->isVisible()) found = box;
            }
            return found != nullptr;
        }, 10000);
        return found;
    }

    ProviderTestServer server;
};

TEST_F(AboutUpdatesCheck, ThePressCreatesTheManagerOnFirstUseBringsQuorixForwardAndShowsTheOutcome) {
    std::unique_ptr<UpdateManager> manager;
    int broughtForward = 0;
    AboutUpdatesPage page({QStringLiteral("1.2.0"), QStringLiteral("40")}, [&]() -> UpdateManager& {
        if (!manager) {
            manager = std::make_unique<UpdateManager>(QStringLiteral("1.2.0"));
            manager->setAdditionalCaCertificates(server.caCertificates());
            manager->setBringToFront([&] { ++broughtForward; });
        }
        return *manager;
    });
    page.show();
    EXPECT_EQ(manager, nullptr) << "showing the page does not create the update manager";
    EXPECT_TRUE(page.checkButton()->isEnabled());

    server.enqueue(ScriptedReply::raw(
        200, R"({"releases":[{"version":"1.3.0","releaseNotesURL":"https://quorix.example/notes"}]})"));
    QTest::mouseClick(page.checkButton(), Qt::LeftButton);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(broughtForward, 1) << "brought to the front before the check";
    QMessageBox* shown = outcomeWindow();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), QStringLiteral("A new version of Quorix is available!"));
    EXPECT_EQ(shown->informativeText(), QStringLiteral("Quorix 1.3.0 is now available\u2014you have 1.2.0."));
    delete shown;

    // A failing feed is the manager's message too; the button stays usable.
    server.enqueue(ScriptedReply::raw(404, "{}"));
    QTest::mouseClick(page.checkButton(), Qt::LeftButton);
    shown = outcomeWindow();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), QStringLiteral("Update Error!"));
    EXPECT_EQ(shown->informativeText(), QStringLiteral("The update feed answered with HTTP status 404."));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(broughtForward, 2);
}

// Presses during a running check start no second check and no second window; without a feed the
// window says so plainly and how to set one.
TEST_F(AboutUpdatesCheck, OnePressedCheckAtATimeAndNoFeedIsNoError) {
    UpdateManager manager(QStringLiteral("1.2.0"));
    manager.setAdditionalCaCertificates(server.caCertificates());
    AboutUpdatesPage page({QStringLiteral("1.2.0"), QStringLiteral("40")}, [&]() -> UpdateManager& { return manager; });
    page.show();
    server.enqueue(ScriptedReply::raw(200, R"({"releases":[{"version":"1.2.0"}]})").delayed(300));
    server.enqueue(ScriptedReply::raw(200, R"({"releases":[{"version":"1.2.0"}]})"));
    manager.checkForUpdates();
    manager.checkForUpdates();
    manager.checkForUpdates();
    QMessageBox* shown = outcomeWindow();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), QStringLiteral("You’re up to date!"));
    QTest::qWait(400);
    EXPECT_EQ(server.requests().size(), 1);
    int windows = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QStringLiteral("software-update") && window->isVisible()) ++windows;
    }
    EXPECT_EQ(windows, 1);

    AppSettings::remove(SettingsKeys::updateFeedURL);
    manager.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] {
        shown = outcomeWindow();
        return shown && shown->text() != QStringLiteral("You’re up to date!");
    }));
    EXPECT_EQ(shown->text(), QStringLiteral("No Update Feed"));
    EXPECT_EQ(shown->icon(), QMessageBox::Information);
    EXPECT_TRUE(shown->informativeText().contains(QStringLiteral("SUFeedURL")));
    EXPECT_EQ(server.requests().size(), 1);
}

// A window manager draws the title ("Software Update") in a larger bold font beside its buttons;
// every outcome's window, the short ones too, is wide enough for the whole title there.
TEST_F(AboutUpdatesCheck, EveryOutcomeWindowHasRoomForItsWholeTitle) {
    UpdateManager manager(QStringLiteral("1.2.0"));
    manager.setAdditionalCaCertificates(server.caCertificates());
    struct Case {
        const char* name;
        std::optional<ScriptedReply> reply;  // none: no feed
        QString text;
    };
    const QList<Case> cases{
        {"up to date", ScriptedReply::raw(200, R"({"releases":[{"version":"1.2.0"}]})"), QStringLiteral("You’re up to date!")},
        {"failed", ScriptedReply::raw(404, "{}"), QStringLiteral("Update Error!")},
        {"available", ScriptedReply::raw(200, R"({"releases":[{"version":"1.3.0","releaseNotesURL":"https://quorix.example/n"}]})"),
         QStringLiteral("A new version of Quorix is available!")},
        {"no feed", std::nullopt, QStringLiteral("No Update Feed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) server.enqueue(*c.reply);
        else AppSettings::remove(SettingsKeys::updateFeedURL);
        manager.checkForUpdates();
        QMessageBox* shown = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            shown = outcomeWindow();
            return shown && shown->text() == c.text;
        }));
        QFont titleBar = shown->font();
        titleBar.setBold(true);
        titleBar.setPointSizeF(titleBar.pointSizeF() * 1.25);
        const int buttons = 120;
        EXPECT_GE(shown->width(), QFontMetrics(titleBar).horizontalAdvance(shown->windowTitle()) + buttons)
            << "the title bar cuts \"" << shown->windowTitle().toStdString() << "\" off";
        delete shown;
    }
}

}  // namespace
}  // namespace quorix::test
