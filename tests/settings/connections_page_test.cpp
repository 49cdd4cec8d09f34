// The Connections page against the loopback tool peers and the session's real keyring: connecting,
// checking, replacing and disconnecting each tool's token, and what each card shows on the way.
#include "core/app_settings.h"
#include "integrations/integration_service.h"
#include "platform/keychain/keychain_helper.h"
#include "settings/connections_page.h"
#include "settings/settings_pages.h"
#include "settings/settings_view.h"
#include "settings/settings_widgets.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_spinner.h"
#include "shell/qx_text_field.h"
#include "shell/safe_link_opener.h"
#include "support/components.h"
#include "support/event_loop.h"
#include "support/integration_peers.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

using P = IntegrationPlatform;
using Kind = VerifyStatus::Kind;

// Checks the badge and token-field rules as plain functions, then drives a whole settings view by
// clicks and keystrokes against loopback peers. The fixture points each tool's base address at the
// peers, `open()` shows a new view, `type()` fills a card's field and `settle()` waits until its
// check is over; the tests then compare the badge, the detail text and the stored token. The
// keyring accounts are shared with the session and between tests, so tokens are deleted before and
// after each test. A card belongs to the view that the latest `open()` made and must not be used
// after the next call.
TEST(ConnectionBadgeRules, FollowTheStatusAndWhetherATokenIsStored) {
    struct Case {
        VerifyStatus status;
        bool connected;
        ConnectionBadge badge;
        bool fieldWhenNotEditing;
    };
    // Only the first detail is filled in; the badge and the field depend on the kind of status,
    // not on what the tool reported.
    const VerifyStatus verified = VerifyStatus::verified({QStringLiteral("ada"), {}, {}, {}, {}});
    // Each of the four kinds appears with and without a stored token. The stored token decides the
    // badge after a failure: failed with a token reads "Needs attention", failed without one reads
    // "Not connected". Failed and idle with a token share a badge but differ in the field: a
    // failure shows it for correction, idle keeps it hidden.
    const std::vector<Case> cases = {
        {verified, true, {"Connected", QxBadge::Variant::ready}, false},
        {verified, false, {"Connected", QxBadge::Variant::ready}, true},
        {VerifyStatus::verifying(), true, {"Verifying", QxBadge::Variant::standard}, false},
        {VerifyStatus::verifying(), false, {"Verifying", QxBadge::Variant::standard}, true},
        {VerifyStatus::failed("x"), true, {"Needs attention", QxBadge::Variant::error}, true},
        {VerifyStatus::failed("x"), false, {"Not connected", QxBadge::Variant::standard}, true},
        {VerifyStatus::idle(), true, {"Needs attention", QxBadge::Variant::error}, false},
        {VerifyStatus::idle(), false, {"Not connected", QxBadge::Variant::standard}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badge.text.toStdString() + (c.connected ? " connected" : " not connected"));
        EXPECT_EQ(connectionBadge(c.status, c.connected), c.badge);
        // The first argument says whether the user is editing. With false, the stored token and
        // the status decide; the next check passes true, which must win in all eight rows.
        EXPECT_EQ(showsTokenField(false, c.connected, c.status), c.fieldWhenNotEditing);
        EXPECT_TRUE(showsTokenField(true, c.connected, c.status)) << "editing always shows the field";
    }
}

// Holds the peers, the service and the view for one test. Each test gets its own fixture object,
// so `opened` starts empty and the settings file is new, while the keyring outlives them all.
class ConnectionsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stands first because the steps below, and the tests themselves, read and write a real
        // secret service.
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
        // A null backend means no replacement is installed, so reads and writes go to the
        // session's keyring.
        KeychainHelper::setBackend(nullptr);
        ASSERT_TRUE(settingsFolder.isValid());
        // Settings go to a file in the temporary folder, which keeps the loopback addresses
        // written below out of the user's own settings.
        AppSettings::useStoreFile(settingsFolder.filePath(QStringLiteral("settings.ini")));
        // The peers must be running before the loop below stores their base address for each tool.
        ASSERT_TRUE(peers.start()) << peers.errorText().toStdString();
        for (const char* platform : {"slack", "notion", "linear"}) {
            AppSettings::setValue(SettingsKeys::integrationBaseURL(QString::fromLatin1(platform)), peers.baseUrl());
        }
        // The two Slack tokens differ where the detail test looks: this one has an https workspace
        // address but lacks `channels:history`, the next has that scope but a plain http address.
        peers.addSlackToken("xoxb-good", "quorix-bot", "Acme", "https://acme.slack.com/", QByteArray("users:read"));
        peers.addSlackToken("xoxb-plain", "plain-bot", "Plain", "http://plain.example/", QByteArray("channels:history"));
        peers.addNotionToken("ntn_good", "Quorix sync");
        peers.addLinearToken("lin_api_good", "Grace");
        // Adds the peer server's own certificates to those the service accepts, so that a check
        // can reach the loopback server.
        integrations.setAdditionalCaCertificates(peers.server().caCertificates());
        // The view builds a tab's content from the registered builder, so this has to come before
        // the first `open()`.
        registerSettingsPage(AppTab::connections, buildConnectionsPage);
        // A token left in the keyring by an interrupted run would make a card start as connected
        // and break the first expectations.
        forgetTokens();
        // Collects link addresses instead of starting a browser. The handler captures this
        // fixture, so TearDown has to remove it before the fixture is gone.
        setSafeLinkHandlerForTesting([this](const QUrl& url) { opened.append(url); });
    }
    // The view goes first, while the service it points to still exists and before the keyring and
    // the settings file change under it.
    void TearDown() override {
        view.reset();
        forgetTokens();
        setSafeLinkHandlerForTesting({});
        AppSettings::useStoreFile({});
    }
    // Deletes every tool's item and ignores the results, since a tool with nothing stored is the
    // usual case here.
    static void forgetTokens() {
        for (const P platform : allIntegrationPlatforms()) KeychainHelper::deleteItem(IntegrationService::keychainAccount(platform));
    }

    // The new view is built before the assignment destroys the old one. The call returns after the
    // appearance task, during which stored tokens are checked, so a reopened card can be read
    // straight away.
    ConnectionsPage& open() {
        view = std::make_unique<SettingsView>(AppTab::connections, SettingsEnvironment{&integrations, nullptr, nullptr});
        view->resize(760, 1000);
        view->show();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
        // return a reference. The same holds in `settle()`.
        EXPECT_TRUE(waitUntil([&] { return view->hasFinishedAppearanceTask(); }));
        return *qobject_cast<ConnectionsPage*>(view->pageContent());
    }
    // Selecting everything first makes the first key replace the old text. Without it, typing
    // "xoxb-revoked" into a field that holds "xoxb-good" would join the two. Key events are used
    // so that the card sees an edit as it would from a user.
    static void type(IntegrationCard& card, const QString& text) {
        card.tokenField()->selectAll();
        QTest::keyClicks(card.tokenField(), text);
    }
    // Finds a label in the card's detail by object name. No detail and no such label both give an
    // empty string, so a missing label fails a comparison with expected text instead of crashing.
    QString detailText(IntegrationCard& card, const char* name) {
        if (card.detail() == nullptr) return {};
        auto* label = card.detail()->findChild<QxLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    // Waits until the card's status is no longer verifying and returns its kind. It relies on the
    // click having set verifying already; otherwise it would return the previous outcome at once.
    // After a timeout it returns verifying, which fails the caller's own check too.
    Kind settle(IntegrationCard& card) {
        EXPECT_TRUE(waitUntil([&] { return view->state().verifyStatus(card.platform()).kind != Kind::verifying; }));
        return view->state().verifyStatus(card.platform()).kind;
    }

    QTemporaryDir settingsFolder;
    IntegrationPeers peers;
    IntegrationService integrations;
    // Declared after `integrations`, to which the view holds a raw pointer, so the view is also
    // destroyed first by default.
    std::unique_ptr<SettingsView> view;
    QList<QUrl> opened;
};

// Takes each tool through its full life in one test. Every round ends with the token deleted,
// which is why the next one can expect an unconnected start.
TEST_F(ConnectionsPageTest, EachToolConnectsIsReplacedAndDisconnects) {
    struct Case {
        P platform;
        QString token;
        QString displayName;
        QString badToken;
        QString badTokenFailure;
    };
    // Each bad token keeps its tool's usual prefix, so it passes the check of its form and is
    // refused by the peer. That is why the expected failures carry the tool's own words, such as
    // `invalid_auth`.
    const std::vector<Case> cases = {
        {P::slack, "xoxb-good", "quorix-bot", "xoxb-revoked", "Slack rejected this token: `invalid_auth`"},
        {P::notion, "ntn_good", "Quorix sync", "ntn_revoked", "Notion rejected this token: API token is invalid."},
        {P::linear, "lin_api_good", "Grace", "lin_api_wrong",
         "Linear rejected this token: Authentication required, not authenticated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.platform).toStdString());
        IntegrationCard& card = *open().card(c.platform);
        EXPECT_EQ(card.badge()->text(), QStringLiteral("Not connected"));
        EXPECT_TRUE(card.tokenField()->isVisible());
        EXPECT_FALSE(card.connectButton()->isEnabled()) << "nothing typed";
        EXPECT_FALSE(card.verifyButton()->isVisible());

        type(card, c.token);
        ASSERT_TRUE(card.connectButton()->isEnabled());
        card.connectButton()->click();
        // Read before the event loop runs again, so the reply cannot have arrived: the click
        // itself must switch the card to verifying and disable the button against a second click.
        EXPECT_EQ(card.badge()->text(), QStringLiteral("Verifying"));
        EXPECT_TRUE(card.spinner()->isVisible());
        EXPECT_FALSE(card.connectButton()->isEnabled());
        ASSERT_EQ(settle(card), Kind::verified);
        EXPECT_EQ(card.badge()->text(), QStringLiteral("Connected"));
        EXPECT_FALSE(card.tokenField()->isVisible());
        EXPECT_TRUE(card.verifyButton()->isVisible() && card.changeTokenButton()->isVisible() &&
                    card.disconnectButton()->isVisible());
        EXPECT_EQ(detailText(card, "connectedAs"), "Connected as " + c.displayName);
        // By the time the check has succeeded the token is in the keyring, as UTF-8 bytes and
        // exactly as typed.
        EXPECT_EQ(KeychainHelper::read(IntegrationService::keychainAccount(c.platform)), c.token.toUtf8());

        // Verify again, then replace the token with one the tool refuses.
        card.verifyButton()->click();
        EXPECT_EQ(settle(card), Kind::verified);
        card.changeTokenButton()->click();
        ASSERT_TRUE(card.tokenField()->isVisible());
        EXPECT_EQ(card.tokenField()->text(), c.token) << "the field holds the current token";
        type(card, c.badToken);
        EXPECT_EQ(card.detail(), nullptr) << "an edit forgets the last outcome";
        card.connectButton()->click();
        ASSERT_EQ(settle(card), Kind::failed);
        EXPECT_EQ(card.badge()->text(), QStringLiteral("Needs attention")) << "the old token is still stored";
        EXPECT_EQ(detailText(card, "failure"), c.badTokenFailure);
        EXPECT_TRUE(card.tokenField()->isVisible());
        // A refused replacement must not overwrite the stored token: the new one is kept only
        // after the tool accepts it, so the old connection survives a mistyped change.
        EXPECT_EQ(KeychainHelper::read(IntegrationService::keychainAccount(c.platform)), c.token.toUtf8());

        // Opening the page again checks the stored token on its own.
        IntegrationCard& reopened = *open().card(c.platform);
        // `open()` has destroyed the page that `card` belonged to, so only `reopened` may be used
        // from here. No `settle()` is needed because the appearance task has finished. The good
        // token is the one checked, so the earlier failure has gone.
        EXPECT_EQ(reopened.badge()->text(), QStringLiteral("Connected"));
        reopened.disconnectButton()->click();
        // The click only presents the question and returns; nothing is removed until its
        // "Disconnect" button is pressed.
        QMessageBox* alert = view->presentedAlert();
        ASSERT_NE(alert, nullptr);
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == QLatin1String("Disconnect")) button->click();
        }
        ASSERT_TRUE(waitUntil([&] { return view->presentedAlert() == nullptr; }));
        // The card changes as soon as the question is answered, without waiting for the keyring.
        EXPECT_EQ(reopened.badge()->text(), QStringLiteral("Not connected"));
        EXPECT_TRUE(reopened.tokenField()->isVisible());
        EXPECT_EQ(reopened.tokenField()->text(), c.token) << "the field keeps its text";
        // The keyring delete runs on the integrations' own thread.
        EXPECT_TRUE(waitUntil([&] { return !KeychainHelper::read(IntegrationService::keychainAccount(c.platform)).has_value(); }));
        EXPECT_FALSE(integrations.connectedPlatforms().contains(rawValue(c.platform)));
    }
}

// A stored token whose check fails (the tool revoked it, the wrong form, the tool unreachable)
// can still be disconnected, which removes it from the keyring.
TEST_F(ConnectionsPageTest, AStoredTokenThatFailsItsCheckCanBeDisconnected) {
    struct Case {
        const char* name;
        P platform;
        QString token;
        bool offline;
    };
    // Three separate causes of failure. The offline case uses a token the peers accept, so only
    // the unreachable address can make it fail.
    const std::vector<Case> cases = {
        {"revoked", P::slack, "xoxb-revoked", false},
        {"wrong form", P::slack, "not-a-bot-token", false},
        {"offline", P::linear, "lin_api_good", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetTokens();
        const QString account = IntegrationService::keychainAccount(c.platform);
        // Written straight to the keyring, because the page does not store a token that fails its
        // check.
        ASSERT_TRUE(KeychainHelper::save(c.token, account).has_value());
        // Must be set before `open()`, since the appearance task checks the stored token against
        // whatever address is configured then.
        AppSettings::setValue(SettingsKeys::integrationBaseURL(rawValue(c.platform)),
                              c.offline ? QStringLiteral("http://127.0.0.1:9/") : peers.baseUrl());
        IntegrationCard& card = *open().card(c.platform);
        ASSERT_EQ(settle(card), Kind::failed);
        EXPECT_EQ(card.badge()->text(), QStringLiteral("Needs attention"));
        ASSERT_TRUE(card.disconnectButton()->isVisible()) << "the dead token could not be removed";
        card.disconnectButton()->click();
        QMessageBox* alert = view->presentedAlert();
        ASSERT_NE(alert, nullptr);
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == QLatin1String("Disconnect")) button->click();
        }
        ASSERT_TRUE(waitUntil([&] { return view->presentedAlert() == nullptr; }));
        // The keyring delete runs on the integrations' own thread.
        EXPECT_TRUE(waitUntil([&] { return !KeychainHelper::read(account).has_value(); }));
        EXPECT_EQ(card.badge()->text(), QStringLiteral("Not connected"));
        EXPECT_FALSE(card.disconnectButton()->isVisible()) << "nothing stored, nothing to disconnect";
        // The settings file lasts for the whole test, so the address is put back for any round
        // that follows.
        AppSettings::setValue(SettingsKeys::integrationBaseURL(rawValue(c.platform)), peers.baseUrl());
    }
}

TEST_F(ConnectionsPageTest, SlackDetailNamesTheWorkspaceAndMissingScopes) {
    struct Case {
        QString token;
        QString workspace;
        bool link;
        QStringList missing;
    };
    // "xoxb-good" was granted only `users:read`, so `channels:history` is listed as missing.
    // "xoxb-plain" has only `channels:history` and nothing is listed, so the absence of
    // `users:read` is not reported.
    for (const Case& c : {Case{"xoxb-good", "Acme", true, {"channels:history"}}, Case{"xoxb-plain", "Plain", false, {}}}) {
        SCOPED_TRACE(c.token.toStdString());
        // A token kept from the first round would verify on opening and hide the field that
        // `type()` needs.
        forgetTokens();
        IntegrationCard& card = *open().card(P::slack);
        type(card, c.token);
        card.connectButton()->click();
        ASSERT_EQ(settle(card), Kind::verified);
        EXPECT_EQ(detailText(card, "workspace"), c.workspace);
        auto* link = card.detail()->findChild<SettingsLink*>(QStringLiteral("workspaceLink"));
        EXPECT_EQ(link != nullptr, c.link) << "only an https workspace address is a link";
        QStringList scopes;
        for (QxLabel* label : card.detail()->findChildren<QxLabel*>(QStringLiteral("missingScope"))) scopes.append(label->text());
        EXPECT_EQ(scopes, c.missing);
        // Only the first case has a link, so the list holds exactly one address for the whole
        // test.
        if (link) {
            link->activate();
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened.front(), QUrl(QStringLiteral("https://acme.slack.com/")));
        }
    }
}

// A tool's reply may name the user, the workspace and its address at any length up to the reply
// cap: each shows up to one line's length, cut with "…".
TEST_F(ConnectionsPageTest, NamesFromTheToolShowUpToOneLinesLength) {
    constexpr qsizetype kLong = 64 * 1024;
    constexpr qsizetype kLine = 200;
    // The phrase is 13 characters with its trailing space, and 65536 / 13 gives 5041 repeats, so
    // the name is 65533 characters long.
    const QString name = QStringLiteral("Grace Hopper ").repeated(kLong / 13);
    peers.addSlackToken("xoxb-long", name, QStringLiteral("Acme").repeated(kLong / 4),
                        QStringLiteral("https://acme.slack.com/") + QString(kLong, QLatin1Char('a')), QByteArray("users:read"));
    peers.addLinearToken("lin_api_long", name);
    for (const auto& [platform, token] : {std::pair{P::slack, "xoxb-long"}, std::pair{P::linear, "lin_api_long"}}) {
        SCOPED_TRACE(token);
        forgetTokens();
        IntegrationCard& card = *open().card(platform);
        type(card, QString::fromLatin1(token));
        card.connectButton()->click();
        ASSERT_EQ(settle(card), Kind::verified);
        const QString who = detailText(card, "connectedAs");
        // The limit applies to the name alone, not the whole label: 13 characters of "Connected as
        // ", 200 of the name and one ellipsis make at most 214.
        EXPECT_LE(who.size(), QStringLiteral("Connected as ").size() + kLine + 1);
        EXPECT_TRUE(who.startsWith(QStringLiteral("Connected as Grace Hopper Grace")));
        EXPECT_TRUE(who.endsWith(QChar(0x2026)));
        // The workspace checks apply to Slack alone; the Linear token was registered with nothing
        // but a name.
        if (platform != P::slack) continue;
        EXPECT_LE(detailText(card, "workspace").size(), kLine + 1);
        auto* link = card.detail()->findChild<SettingsLink*>(QStringLiteral("workspaceLink"));
        ASSERT_NE(link, nullptr);
        EXPECT_LE(link->text().size(), kLine + 1);
        EXPECT_LE(link->toolTip().size(), 2001) << "the tooltip names the address up to a paragraph's length";
    }
}

TEST_F(ConnectionsPageTest, RefusedTokensLeaveTheToolUnconnected) {
    struct Case {
        P platform;
        QString token;
        QString failure;
    };
    // Three spaces count as typed text, so the button is enabled, yet they amount to an empty
    // token. The Notion text is taken from the wire code, so rewording it there does not break
    // this test.
    for (const Case& c : {Case{P::slack, "   ", "Token is empty"},
                          Case{P::notion, "not-a-notion-token", IntegrationWire::notionTokenFormMessage()}}) {
        SCOPED_TRACE(rawValue(c.platform).toStdString());
        IntegrationCard& card = *open().card(c.platform);
        // Counted after the page has opened and before the click, so the later comparison covers
        // just what the click caused.
        const qsizetype requests = peers.server().requests().size();
        type(card, c.token);
        ASSERT_TRUE(card.connectButton()->isEnabled()) << "any typed text enables Connect & Verify";
        card.connectButton()->click();
        ASSERT_EQ(settle(card), Kind::failed);
        EXPECT_EQ(card.badge()->text(), QStringLiteral("Not connected"));
        EXPECT_EQ(detailText(card, "failure"), c.failure);
        EXPECT_EQ(peers.server().requests().size(), requests) << "refused before any request";
        // No item at all may exist, not even an empty one, as an item would make the tool count as
        // connected.
        EXPECT_EQ(KeychainHelper::read(IntegrationService::keychainAccount(c.platform)), std::nullopt);
    }
}

TEST_F(ConnectionsPageTest, TokenLinksOpenTheToolsHttpsPages) {
    ConnectionsPage& page = open();
    for (const P platform : {P::slack, P::notion, P::linear}) {
        SettingsLink* link = page.card(platform)->tokenLink();
        EXPECT_EQ(link->text(), "Get " + platformDisplayName(platform) + " Token →");
        EXPECT_TRUE(link->activate());
    }
    // One address for each link activated above, and none from opening the page itself.
    ASSERT_EQ(opened.size(), 3);
    for (const QUrl& url : opened) EXPECT_EQ(url.scheme(), QStringLiteral("https"));
}

}  // namespace
}  // namespace quorix::test
