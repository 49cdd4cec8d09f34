// The Calendars page on the real calendar service against the loopback calendar proxy, with the
// accounts in the real keyring, drawn offscreen.
#include "settings/calendars_page.h"

#include "account/calendar_fixture.h"
#include "meetings/meeting_detection_service.h"
#include "oversight/pipeline_health_service.h"
#include "oversight/privacy_dashboard_view.h"
#include "oversight/privacy_service.h"
#include "platform/login_item/xdg_autostart_login_item.h"
#include "settings/permission_row.h"
#include "settings/recording_page.h"
#include "shell/launch_at_login_service.h"
#include "supervision/audio_heartbeat_store.h"
#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/shown_text.h"
#include "support/stand_in_browser.h"

#include <QCheckBox>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

using Json = nlohmann::ordered_json;

class CalendarsPageTest : public CalendarFixture {
protected:
    void TearDown() override {
        handler.stop();
        CalendarFixture::TearDown();
    }

    // The page shown, after the walk that loads missing calendar lists has ended.
    std::unique_ptr<CalendarsPage> page(CalendarService& calendars) {
        auto made = std::make_unique<CalendarsPage>(&calendars, [this](const CalendarAccount& account) {
            removalRequests.append(account.grantId);
        });
        made->resize(720, 900);
        QSignalSpy loaded(made.get(), &CalendarsPage::calendarListsLoaded);
        made->show();
        EXPECT_TRUE(waitUntil([&] { return loaded.count() > 0; }, 20'000));
        return made;
    }
    static QList<QCheckBox*> toggles(QWidget* card) { return card->findChildren<QCheckBox*>(QStringLiteral("calendarToggle")); }
    static QStringList toggleStates(QWidget* card) {
        QStringList states;
        for (QCheckBox* toggle : toggles(card)) states.append(toggle->text() + (toggle->isChecked() ? ":on" : ":off"));
        return states;
    }
    static QStringList texts(QWidget* card) {
        QStringList shown;
        for (QxLabel* label : card->findChildren<QxLabel*>()) shown.append(label->text());
        return shown;
    }
    int calendarListRequests(const QString& grantId) const {
        int count = 0;
        for (const RecordedRequest& request : proxy.requests()) {
            if (CalendarProxyServer::proxyPath(request) == QStringLiteral("/calendars") &&
                CalendarProxyServer::query(request).queryItemValue(QStringLiteral("grantId")) == grantId) {
                ++count;
            }
        }
        return count;
    }

    QStringList removalRequests;
};

TEST_F(CalendarsPageTest, WithoutAccountsOnlyTheEmptyCardShows) {
    CalendarService& calendars = makeService();
    auto shown = page(calendars);
    EXPECT_TRUE(shown->emptyCard()->isVisible());
    EXPECT_TRUE(shown->findChildren<QWidget*>(QStringLiteral("calendarAccount")).isEmpty());
    EXPECT_TRUE(shown->addAccountButton()->isEnabled());
    EXPECT_FALSE(shown->waitingRow()->isVisible());
    EXPECT_FALSE(shown->errorLabel()->isVisible());
    EXPECT_FALSE(shown->unavailableLabel()->isVisible());
    const QStringList items{shown->addAccountMenu()->actions()[0]->text(), shown->addAccountMenu()->actions()[1]->text()};
    EXPECT_EQ(items, (QStringList{"Google account", "Microsoft account"}));
}

// Showing the page loads the lists that are missing (and only those); the toggles follow the
// effective selection and save through the service.
TEST_F(CalendarsPageTest, LoadsMissingListsAndTogglesTheEffectiveSelection) {
    storeAccounts({storedAccount("ada", "ada@example.com"),
                   storedAccount("bob", "bob@example.com", {{"bob-main", "Bob", true}})});
    proxyGrant("ada", "ada@example.com", {{"home", "Home", false}, {"work", "Work", true}, {"team", "Team", false}});
    proxyGrant("bob", "bob@example.com", {{"bob-main", "Bob", true}});
    CalendarService& calendars = makeService();
    auto shown = page(calendars);

    EXPECT_EQ(calendarListRequests("ada"), 1);
    EXPECT_EQ(calendarListRequests("bob"), 0) << "an account with a list is not reloaded";
    QWidget* ada = shown->accountCard("ada");
    ASSERT_NE(ada, nullptr);
    EXPECT_FALSE(shown->emptyCard()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return shown->accountCard("ada")->isVisible(); })) << "a card made while shown shows";
    EXPECT_EQ(toggleStates(ada), (QStringList{"Home:off", "Work:on", "Team:off"})) << "the primary calendar alone";
    EXPECT_EQ(toggles(ada)[0]->accessibleName(), QStringLiteral("Home in ada@example.com"));
    EXPECT_TRUE(texts(ada).contains(QStringLiteral("Google")));

    toggles(ada)[2]->click();
    ASSERT_TRUE(waitUntil([&] { return toggleStates(shown->accountCard("ada")).contains("Team:on"); }));
    EXPECT_EQ(toggleStates(shown->accountCard("ada")), (QStringList{"Home:off", "Work:on", "Team:on"}));
    const auto saved = savedAccounts();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->front().enabledCalendarIDs, (QSet<QString>{"work", "team"}));

    toggles(shown->accountCard("ada"))[1]->click();
    ASSERT_TRUE(waitUntil([&] { return toggleStates(shown->accountCard("ada")).contains("Work:off"); }));
    EXPECT_EQ(toggleStates(shown->accountCard("ada")), (QStringList{"Home:off", "Work:off", "Team:on"}))
        << "turning one off keeps the others";
}

// A calendar named with 7 MB: its check box holds one line of the name, its neighbour's name whole.
TEST_F(CalendarsPageTest, ACalendarNamedWith7MBShowsALineOfIt) {
    storeAccounts({storedAccount("ada", "ada@example.com")});
    proxyGrant("ada", "ada@example.com", {{"work", QString(7'000'000, QLatin1Char('W')), true}, {"home", "Home", false}});
    CalendarService& calendars = makeService();
    auto shown = page(calendars);
    QWidget* ada = shown->accountCard("ada");
    ASSERT_NE(ada, nullptr);
    const QList<QCheckBox*> boxes = toggles(ada);
    ASSERT_EQ(boxes.size(), 2);
    const QString line = QString(kShownLineLength, QLatin1Char('W')) + QChar(0x2026);
    EXPECT_EQ(boxes[0]->text(), line);
    EXPECT_EQ(boxes[0]->accessibleName(), line + QStringLiteral(" in ada@example.com"));
    EXPECT_EQ(boxes[1]->text(), QStringLiteral("Home"));
}

TEST_F(CalendarsPageTest, AnUnloadableListSaysSoAndRemovalAsksTheHost) {
    storeAccounts({storedAccount("ada", "ada@example.com")});
    proxy.setHook([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (CalendarProxyServer::proxyPath(request) == QStringLiteral("/calendars")) {
            return ScriptedReply::json(Json{{"error", "unavailable"}}, 503);
        }
        return std::nullopt;
    });
    CalendarService& calendars = makeService();
    auto shown = page(calendars);
    QWidget* ada = shown->accountCard("ada");
    ASSERT_NE(ada, nullptr);
    EXPECT_NE(ada->findChild<QxLabel*>(QStringLiteral("calendarListUnavailable")), nullptr);
    EXPECT_TRUE(toggles(ada).isEmpty());
    auto* error = ada->findChild<QxLabel*>(QStringLiteral("accountError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Could not load calendars: "))) << error->text().toStdString();

    QTest::mouseClick(ada->findChild<QxButton*>(QStringLiteral("removeAccount")), Qt::LeftButton);
    EXPECT_EQ(removalRequests, QStringList{"ada"});
    runTask(calendars.removeAccount(QStringLiteral("ada")));
    EXPECT_TRUE(waitUntil([&] { return shown->emptyCard()->isVisible(); })) << "the last account gone";
    EXPECT_EQ(shown->accountCard("ada"), nullptr);
}

TEST_F(CalendarsPageTest, ALapsedGrantShowsReconnectItsErrorAndTheMenuInOrder) {
    storeAccounts({storedAccount("ada", "ada@example.com", {{"work", "Work", true}}),
                   {"old", "Connected calendar", QStringLiteral("unknown"), {{"cal", "Calendar", true}}, std::nullopt}});
    proxyGrant("old", "Connected calendar", {{"cal", "Calendar", true}});
    proxy.setHook([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (CalendarProxyServer::query(request).queryItemValue(QStringLiteral("grantId")) == QStringLiteral("ada")) {
            return ScriptedReply::json(Json{{"error", "grant expired"}}, 401);
        }
        return std::nullopt;
    });
    CalendarService& calendars = makeService();
    runTask(calendars.refresh());
    auto shown = page(calendars);

    QWidget* ada = shown->accountCard("ada");
    ASSERT_NE(ada, nullptr);
    auto* badge = ada->findChild<QxBadge*>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("Reconnect"));
    EXPECT_EQ(badge->variant(), QxBadge::Variant::error);
    auto* error = ada->findChild<QxLabel*>(QStringLiteral("accountError"));
    auto* reconnect = ada->findChild<QxButton*>(QStringLiteral("reconnectAccount"));
    ASSERT_NE(error, nullptr);
    ASSERT_NE(reconnect, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("Calendar access expired. Reconnect this account."));
    EXPECT_LT(badge->mapTo(ada, QPoint()).y(), error->mapTo(ada, QPoint()).y());
    EXPECT_LT(error->mapTo(ada, QPoint()).y(), reconnect->mapTo(ada, QPoint()).y());
    EXPECT_LT(reconnect->mapTo(ada, QPoint()).y(), toggles(ada).front()->mapTo(ada, QPoint()).y());

    QWidget* old = shown->accountCard("old");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->findChild<QxBadge*>()->text(), QStringLiteral("Connected"));
    EXPECT_EQ(old->findChild<QxButton*>(QStringLiteral("reconnectAccount")), nullptr);
    EXPECT_TRUE(texts(old).contains(QStringLiteral("Unknown"))) << "the stored provider, capitalised";
}

// While a connection waits for the browser, the add menu is disabled and the page says so.
TEST_F(CalendarsPageTest, AConnectionInProgressDisablesTheAddMenu) {
    StandInBrowser browser(proxy.caCertificates());
    browser.setFollows(false);
    CalendarService& calendars = makeService();
    auto shown = page(calendars);
    QTest::mouseClick(shown->addAccountButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown->addAccountMenu()->isVisible(); }));
    shown->addAccountMenu()->actions()[0]->trigger();
    shown->addAccountMenu()->hide();
    ASSERT_TRUE(waitUntil([&] { return calendars.isConnecting(); }));
    EXPECT_FALSE(shown->addAccountButton()->isEnabled());
    EXPECT_TRUE(shown->waitingRow()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return browser.openedUrls().size() == 1; }));
    handler.cancel();
    ASSERT_TRUE(waitUntil([&] { return !calendars.isConnecting(); }, 20'000));
    EXPECT_TRUE(shown->addAccountButton()->isEnabled());
    EXPECT_FALSE(shown->waitingRow()->isVisible());
    EXPECT_TRUE(shown->errorLabel()->isVisible()) << "the service's failure at the foot of the page";
    EXPECT_EQ(shown->errorLabel()->text(), QStringLiteral("Calendar connection cancelled."));
}

// The Recording page's calendar row: Grant connects a Google account through the browser and
// the row turns on once the service has access.
TEST_F(CalendarsPageTest, TheRecordingPagesCalendarGrantConnectsGoogle) {
    CalendarProxyServer::Grant& grant = proxy.setNextGrant("g1", "ada@example.com", "");
    grant.calendars.push_back(Json{{"id", "work"}, {"name", "Work"}, {"is_primary", true}});
    StandInBrowser browser(proxy.caCertificates());
    CalendarService& calendars = makeService();

    AudioHeartbeatStore heartbeats;
    PipelineHealthService pipeline(heartbeats);
    PrivacyService privacy;
    PrivacyDashboardSources sources(&privacy, &pipeline, [] { return std::shared_ptr<ModelContext>(); });
    MeetingDetectionService meetings;
    LaunchAtLoginService launchAtLogin(
        std::make_shared<XdgAutostartLoginItem>(QStringLiteral("com.quorix.app"), settingsFolder.filePath("quorix"),
                                                settingsFolder.filePath("autostart")),
        false);
    RecordingPage recording({&sources, &meetings, &launchAtLogin, &calendars, nullptr});
    recording.show();
    PermissionRow* row = recording.calendarRow();
    EXPECT_FALSE(row->isGranted());
    EXPECT_EQ(row->stateText(), QStringLiteral("Needs permission"));

    QTest::mouseClick(row->grantButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return calendars.hasAccess(); }, 20'000)) << calendars.errorMessageText().toStdString();
    EXPECT_TRUE(row->isGranted());
    EXPECT_EQ(row->stateText(), QStringLiteral("On"));
    ASSERT_EQ(calendars.accounts().size(), 1u);
    EXPECT_EQ(calendars.accounts().front().provider, QStringLiteral("google"));
    EXPECT_EQ(browser.openedUrls().size(), 1);
}

// Without an account service, "Add account" and the Recording page's calendar "Grant" are
// disabled before anyone clicks, and both pages say why.
TEST_F(CalendarsPageTest, WithoutAnAccountServiceAddingACalendarSaysWhyUpFront) {
    CalendarServiceEnvironment local = environment();
    local.backendUrl = QUrl();
    service = std::make_unique<CalendarService>(local);
    CalendarService& calendars = *service;
    ASSERT_FALSE(calendars.isConfigured());
    auto shown = page(calendars);
    EXPECT_FALSE(shown->addAccountButton()->isEnabled());
    EXPECT_EQ(shown->addAccountButton()->toolTip(), CalendarsPage::unavailableReason());
    EXPECT_TRUE(shown->unavailableLabel()->isVisible());
    EXPECT_EQ(shown->unavailableLabel()->text(), CalendarsPage::unavailableReason());

    AudioHeartbeatStore heartbeats;
    PipelineHealthService pipeline(heartbeats);
    PrivacyService privacy;
    PrivacyDashboardSources sources(&privacy, &pipeline, [] { return std::shared_ptr<ModelContext>(); });
    MeetingDetectionService meetings;
    LaunchAtLoginService launchAtLogin(
        std::make_shared<XdgAutostartLoginItem>(QStringLiteral("com.quorix.app"), settingsFolder.filePath("quorix"),
                                                settingsFolder.filePath("autostart")),
        false);
    RecordingPage recording({&sources, &meetings, &launchAtLogin, &calendars, nullptr});
    recording.show();
    PermissionRow* row = recording.calendarRow();
    EXPECT_FALSE(row->grantButton()->isEnabled());
    EXPECT_TRUE(row->hintLabel()->isVisible());
    EXPECT_EQ(row->hintLabel()->text(), CalendarsPage::unavailableReason());
    EXPECT_TRUE(proxy.requests().isEmpty());
}

TEST(CalendarsPageProvider, CapitalisesEachWordOfTheStoredProvider) {
    const QList<std::pair<QString, QString>> cases{
        {"google", "Google"}, {"microsoft", "Microsoft"}, {"unknown", "Unknown"}, {"ICLOUD mail", "Icloud Mail"}, {"", ""}};
    for (const auto& [provider, shown] : cases) EXPECT_EQ(CalendarsPage::providerLabel(provider), shown);
}

}  // namespace
}  // namespace quorix::test
