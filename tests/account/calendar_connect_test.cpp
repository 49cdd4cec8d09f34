// Connecting calendar accounts through the browser: the loopback proxy, the stand-in browser and
// the calendar redirect's fixed port.
#include "calendar_fixture.h"

#include "support/stand_in_browser.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QUrlQuery>
#include <QUuid>

namespace quorix {
namespace {

using Json = nlohmann::ordered_json;
using test::CalendarProxyServer;
using test::RecordedRequest;
using test::ScriptedReply;
using test::runTask;

// Adds a browser and an error report recorder to the calendar fixture. The browser follows the
// sign-in page on its own unless a test turns that off with setFollows(false).
class CalendarConnection : public test::CalendarFixture {
protected:
    void SetUp() override {
        CalendarFixture::SetUp();
        // A failed ASSERT or a skip in the base SetUp returns from that function alone, so this
        // one has to look for itself before it uses the proxy, which may not have started.
        if (HasFatalFailure() || IsSkipped()) return;
        browser = std::make_unique<test::StandInBrowser>(proxy.caCertificates());
    }
    void TearDown() override {
        // The handler stops while the service still exists; the base TearDown destroys the service
        // afterwards. GoogleTest runs TearDown after a failed or skipped SetUp too, so browser may
        // be null here.
        handler.stop();
        browser.reset();
        CalendarFixture::TearDown();
    }

    // Runs a connection that the browser does not finish, until it waits for the redirect.
    QCoro::Task<> connectWithoutBrowser(CalendarService& calendars, bool& done) {
        // Must come before connect(): a QCoro task starts running at once, and a browser that
        // follows could finish the sign-in.
        browser->setFollows(false);
        QCoro::Task<> connecting = calendars.connect("google");
        connecting.then([&done] { done = true; });
        EXPECT_TRUE(test::waitUntil([&] { return browser->openedUrls().size() == 1; }));
        return connecting;
    }

    std::unique_ptr<test::StandInBrowser> browser;
    test::ReportRecorder reports;
};

TEST_F(CalendarConnection, ConnectsThroughTheBrowserAndLoadsTheAccount) {
    CalendarProxyServer::Grant& grant = proxy.setNextGrant("g1", "ada@example.com", "");
    grant.calendars.push_back(Json{{"id", "work"}, {"name", "Work"}, {"is_primary", true}});
    grant.eventsByCalendar.insert("work", Json::array({test::proxyEvent("e1", "Standup", kNow + 60, kNow + 960)}));

    CalendarService& calendars = makeService();
    QSignalSpy states(&calendars, &CalendarService::stateChanged);
    runTask(calendars.connect("google"));

    EXPECT_EQ(calendars.errorMessage(), std::nullopt);
    EXPECT_FALSE(calendars.isConnecting());
    // No calendar selection is stored for a fresh account (the last field is nullopt), yet e1 of
    // calendar work is loaded below: an absent selection does not hide calendars.
    const std::vector<CalendarAccount> expected = {
        {"g1", "ada@example.com", "google", {{"work", "Work", true}}, std::nullopt}};
    EXPECT_EQ(calendars.accounts(), expected);
    EXPECT_EQ(savedAccounts(), expected);
    EXPECT_EQ(eventIds(calendars.events()), QStringList{"e1"});
    EXPECT_TRUE(calendars.hasAccess());
    EXPECT_EQ(calendars.connectedEmail(), QString("ada@example.com"));
    EXPECT_TRUE(calendars.isPolling());
    // The callback port is fixed, so the handler has to let go of it once the sign-in ends, or the
    // next one could not listen.
    EXPECT_FALSE(handler.isListening());

    // The state sent to the proxy came back through the browser; the browser saw the page.
    const Json authBody = proxy.requestsTo("/auth-url").front().json();
    const QString state = QString::fromStdString(authBody["state"].get<std::string>());
    // Equal to its own upper-case form, and below it must parse as a UUID: fromString answers a
    // null UUID for text it cannot read.
    EXPECT_EQ(state, state.toUpper());
    EXPECT_EQ(QUuid::fromString(state).isNull(), false);
    // The exchange request further down must name this same redirect address, since OAuth ties the
    // code to the address it was asked with.
    EXPECT_EQ(authBody["redirectURI"], "http://127.0.0.1:8976/nylas/callback");
    ASSERT_EQ(browser->followedRedirects().size(), 1);
    EXPECT_EQ(QUrlQuery(browser->followedRedirects().front()).queryItemValue("state"), state);
    EXPECT_TRUE(browser->lastPage().contains("Calendar Connected"));
    EXPECT_EQ(proxy.requestsTo("/exchange-token").front().json()["redirectURI"], "http://127.0.0.1:8976/nylas/callback");
    EXPECT_GT(states.count(), 0);
}

// A grant made while the saved accounts cannot be read could be neither saved nor revoked: the
// connection is refused before the browser opens, until the unreadable list is set aside.
TEST_F(CalendarConnection, UnreadableSavedAccountsAreRefusedBeforeTheBrowserAndCanBeSetAside) {
    // JSON cut off after the first key, so decoding fails although the item itself can be read
    // from the keyring.
    const QByteArray unreadable = "[{\"grantId\":";
    const QByteArray backup = encodeAccounts({storedAccount("b1", "bob@example.com")});
    // Both items are written before makeService(), since accountsUnreadable() is checked straight
    // after the service is built.
    ASSERT_TRUE(KeychainHelper::saveData(unreadable, CalendarService::kAccountsItem));
    ASSERT_TRUE(KeychainHelper::saveData(backup, CalendarService::kAccountsBackupItem));
    proxy.setNextGrant("g1", "ada@example.com", "google");

    CalendarService& calendars = makeService();
    ASSERT_TRUE(calendars.accountsUnreadable());
    runTask(calendars.connect("google"));
    EXPECT_EQ(calendars.errorMessage(),
              "Saved calendar accounts could not be read, so a new account cannot be saved. Set the unreadable "
              "accounts aside in Settings → Calendars to connect again.");
    EXPECT_TRUE(browser->openedUrls().isEmpty());
    EXPECT_TRUE(proxy.requests().isEmpty()) << "no authorisation was asked and no grant made";
    EXPECT_FALSE(handler.isListening());
    EXPECT_FALSE(calendars.isConnecting());

    // Set aside: the unreadable text is kept under a dated name, and the readable backup is back.
    const auto aside = calendars.setUnreadableAccountsAside();
    ASSERT_TRUE(aside) << aside.error().description().toStdString();
    EXPECT_TRUE(aside->startsWith(CalendarService::kUnreadableAccountsPrefix));
    EXPECT_EQ(KeychainHelper::read(*aside), unreadable);
    EXPECT_FALSE(calendars.accountsUnreadable());
    EXPECT_EQ(calendars.errorMessage(), std::nullopt);
    EXPECT_EQ(calendars.accounts(), std::vector<CalendarAccount>{storedAccount("b1", "bob@example.com")});
    EXPECT_EQ(savedAccounts(), calendars.accounts());

    // The grant prepared at the top is still unused, since the refused attempt sent no request.
    // Now g1 joins b1, which makes two accounts, and the one opened page belongs to this attempt.
    runTask(calendars.connect("google"));
    EXPECT_EQ(calendars.errorMessage(), std::nullopt);
    EXPECT_EQ(calendars.accounts().size(), 2u);
    EXPECT_EQ(savedAccounts(), calendars.accounts());
    EXPECT_EQ(browser->openedUrls().size(), 1);
}

TEST_F(CalendarConnection, PlacesTheGrantAmongTheStoredAccounts) {
    struct Case {
        const char* name;
        std::vector<CalendarAccount> stored;
        QString grantId;
        QString provider;  // what the proxy names; empty: the one asked for ("google")
        std::vector<std::pair<QString, QString>> expected;  // grant and provider, in order
        QStringList revoked;
        bool keepsCalendars;
    };
    const NylasCalendar work{"work", "Work", true};
    const std::vector<Case> cases = {
        {"a new grant for an address already connected with the same provider takes its place",
         {storedAccount("old", "ada@example.com", {work}, QSet<QString>{"work"}), storedAccount("b", "bob@example.com")},
         "new", "", {{"new", "google"}, {"b", "google"}}, {"old"}, false},
        {"another provider adds a second account and revokes nothing",
         {storedAccount("old", "ada@example.com", {work})}, "new", "microsoft",
         {{"old", "google"}, {"new", "microsoft"}}, {}, false},
        {"an account of the one-time migration is replaced by any provider",
         {{"old", "ADA@example.com", "unknown", {}, std::nullopt}}, "new", "microsoft", {{"new", "microsoft"}}, {"old"},
         false},
        {"the same grant keeps its calendars and selection",
         {storedAccount("g1", "ada@example.com", {work}, QSet<QString>{"work"})}, "g1", "", {{"g1", "google"}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service goes first, so that it does not outlive the keychain its case was set up
        // with. A fresh keychain then keeps the accounts of one case out of the next.
        service.reset();
        keychain = std::make_shared<test::IsolatedKeychain>();
        KeychainHelper::setBackend(keychain);
        storeAccounts(c.stored);
        for (const CalendarAccount& account : c.stored) proxyGrant(account.grantId, account.email, {});
        CalendarProxyServer::Grant& grant = proxy.setNextGrant(c.grantId, "ada@example.com", c.provider);
        grant.calendars.push_back(Json{{"id", "work"}, {"name", "Work"}, {"is_primary", true}});
        // The proxy's list of revoked grants runs on through the cases, so each case compares just
        // what was added. The first case adds old; the second starts at 1 and mid(1) must be
        // empty.
        const qsizetype revocationsBefore = proxy.revokedGrants().size();

        CalendarService& calendars = makeService();
        runTask(calendars.connect("google"));
        ASSERT_EQ(calendars.errorMessage(), std::nullopt);
        std::vector<std::pair<QString, QString>> placed;
        for (const CalendarAccount& account : calendars.accounts()) placed.emplace_back(account.grantId, account.provider);
        EXPECT_EQ(placed, c.expected);
        EXPECT_EQ(proxy.revokedGrants().mid(revocationsBefore), c.revoked);
        const CalendarAccount* connected = nullptr;
        for (const CalendarAccount& account : calendars.accounts()) {
            if (account.grantId == c.grantId) connected = &account;
        }
        ASSERT_NE(connected, nullptr);
        // The first case stored a selection as well, but on the replaced grant, and it is not
        // carried over to the new one. With the same grant id it survives.
        EXPECT_EQ(connected->enabledCalendarIDs.has_value(), c.keepsCalendars);
        EXPECT_EQ(savedAccounts(), calendars.accounts());
    }
}

TEST_F(CalendarConnection, ReconnectingADeadGrantMakesItUsableAgain) {
    proxyGrant("g1", "ada@example.com", {{"work", "Work", true}});
    storeAccounts({storedAccount("g1", "ada@example.com", {{"work", "Work", true}}, QSet<QString>{"work"})});
    // Only event requests are refused; nullopt leaves the others to the proxy's normal replies. A
    // 401 on events marks the grant as needing a new sign-in.
    proxy.setHook([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (CalendarProxyServer::proxyPath(request) == "/events") return ScriptedReply::json(Json::object(), 401);
        return std::nullopt;
    });
    CalendarService& calendars = makeService();
    runTask(calendars.fetchEvents());
    ASSERT_EQ(calendars.reconnectAccountIDs(), QSet<QString>{"g1"});
    ASSERT_FALSE(calendars.hasAccess());

    // The refusal must be lifted before connecting, since a connection also loads events and would
    // mark g1 again.
    proxy.setHook({});
    proxy.setNextGrant("g1", "ada@example.com", "google")
        .calendars.push_back(Json{{"id", "work"}, {"name", "Work"}, {"is_primary", true}});
    runTask(calendars.connect("google"));
    EXPECT_TRUE(calendars.reconnectAccountIDs().isEmpty());
    EXPECT_FALSE(calendars.accountErrors().contains("g1"));
    EXPECT_EQ(calendars.accounts()[0].enabledCalendarIDs, QSet<QString>{"work"});
    EXPECT_TRUE(calendars.hasAccess());
    // The reconnected grant has the id of the old one, so revoking the old one would end the new
    // one too.
    EXPECT_TRUE(proxy.revokedGrants().isEmpty());
}

TEST_F(CalendarConnection, FailuresEndInTheErrorMessage) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void(CalendarService&)> interrupt;  // while the wait runs; none: the browser follows
        QString expected;
        bool reported;
    };
    QTcpServer portHolder;
    const std::vector<Case> cases = {
        {"the wait times out", [] {},
         [this](CalendarService&) {
             // The clock is manual, so moving it does nothing by itself; tick() makes the handler
             // look at the time and find the wait used up.
             clock->advance(NylasAuthHandler::kWaitSeconds);
             handler.tick();
         },
         "Calendar connection timed out. Please try again.", false},
        {"the wait is cancelled", [] {}, [this](CalendarService&) { handler.cancel(); }, "Calendar connection cancelled.",
         false},
        {"no user token", [this] { token.reset(); }, {},
         "Calendar auth failed: not signed in — sign in to Quorix and try again", true},
        {"the exchange is refused",
         [this] {
             proxy.setHook([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
                 if (CalendarProxyServer::proxyPath(request) == "/exchange-token") {
                     return ScriptedReply::json(Json{{"error", "code already used"}}, 400);
                 }
                 return std::nullopt;
             });
         },
         {}, "Calendar token exchange failed: code already used", true},
        {"the accounts cannot be saved",
         [this] { keychain->failAddsOf(CalendarService::kAccountsItem); }, {},
         "Calendar connection failed: Keyring save failed with status 7", true},
        {"the port is held by another program",
         [&portHolder] { ASSERT_TRUE(portHolder.listen(QHostAddress::LocalHost, NylasAuthHandler::kPort)); }, {},
         "Calendar connection failed: Calendar authentication failed: Couldn't open the calendar sign-in port (8976). "
         "Another app may be signing in to a calendar right now — finish or close that, then try again.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undo what the case before may have left: a missing token, a proxy hook, a keychain that
        // refuses writes, recorded reports and a browser that does not follow. Only then does
        // arrange() set up this case, still ahead of the service's construction.
        service.reset();
        token = QStringLiteral("user-token");
        proxy.setHook({});
        keychain->failAddsOf(QString());
        reports.reports.clear();
        reports.breadcrumbs.clear();
        browser->setFollows(true);
        proxy.setNextGrant("g1", "ada@example.com", "google");
        c.arrange();
        CalendarService& calendars = makeService();
        if (c.interrupt) {
            bool done = false;
            QCoro::Task<> connecting = connectWithoutBrowser(calendars, done);
            // A second connection while one runs changes nothing and asks nothing.
            const qsizetype requests = proxy.requests().size();
            runTask(calendars.connect("google"));
            EXPECT_EQ(proxy.requests().size(), requests);
            EXPECT_TRUE(calendars.isConnecting());
            c.interrupt(calendars);
            // Fatal and awaited within this block, because the continuation writes to the local
            // done.
            ASSERT_TRUE(test::waitUntil([&] { return done; }));
        } else {
            runTask(calendars.connect("google"));
        }
        EXPECT_EQ(calendars.errorMessage(), c.expected);
        EXPECT_FALSE(calendars.isConnecting());
        // Holds for the failed save as well: there the exchange succeeds, yet the account must not
        // appear in memory when it is not in the keyring.
        EXPECT_TRUE(calendars.accounts().empty());
        EXPECT_FALSE(handler.isListening());
        // contains() on a string list compares whole entries, so this looks for a breadcrumb of
        // category calendar.oauth without a message. Exactly one of the two kinds is expected in a
        // case.
        EXPECT_EQ(reports.breadcrumbs.contains("calendar.oauth: "), c.reported);
        EXPECT_EQ(reports.breadcrumbs.contains("calendar: calendar oauth interrupted"), !c.reported);
        portHolder.close();
    }
}

TEST_F(CalendarConnection, WithoutAnAccountServiceCalendarsSaySo) {
    CalendarServiceEnvironment unconfigured = environment();
    // Built by hand rather than by makeService(), which would use the proxy's address. The refusal
    // comes as an error message, with neither a listening port nor a browser page.
    unconfigured.backendUrl = QUrl();
    service = std::make_unique<CalendarService>(unconfigured);
    EXPECT_FALSE(service->isConfigured());
    runTask(service->connect("google"));
    EXPECT_EQ(service->errorMessage(), QString("Calendars need the account service, which is not configured."));
    EXPECT_FALSE(handler.isListening());
    EXPECT_TRUE(browser->openedUrls().isEmpty());
}

}  // namespace
}  // namespace quorix
