#include "calendar_fixture.h"

#include "account/auth_service.h"
#include "account/quorix_auth_local_storage.h"
#include "support/auth_server.h"

namespace quorix {
namespace {

using Json = nlohmann::ordered_json;
using test::RecordedRequest;
using test::runTask;

// The calendar service with the application's own session service for its user token: the
// loopback auth server issues and renews the tokens, and the calendar proxy accepts exactly the
// tokens that server still holds live, as the backend does.
class CalendarsWithTheSession : public test::CalendarFixture {
protected:
    void SetUp() override {
        CalendarFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(authServer.start()) << authServer.errorText().toStdString();
        proxy.acceptTokensWhere([this](const QString& token) { return authServer.accessTokenIsLive(token); });
    }

    void TearDown() override {
        service.reset();
        auth.reset();
        CalendarFixture::TearDown();
    }

    // A session the auth server issued, running out `lifetime` seconds from now, as the auth
    // client keeps it, with its pair in the keychain; answers its access token.
    QString storeSession(qint64 lifetime) {
        authServer.setAccessTokenLifetime(lifetime);
        const auto [access, refresh] = authServer.issueTokens();
        authServer.setAccessTokenLifetime(3600);
        const AuthSession session{access, refresh, clock->now().addSecs(lifetime), QStringLiteral("ada@example.com")};
        EXPECT_TRUE(QuorixAuthLocalStorage().saveValue(session.toStoredJson(), AuthClient::kSessionKey).has_value());
        EXPECT_TRUE(KeychainHelper::save(access, AuthService::kAccessTokenAccount).has_value());
        EXPECT_TRUE(KeychainHelper::save(refresh, AuthService::kRefreshTokenAccount).has_value());
        return access;
    }

    CalendarService& makeServiceWithSession() {
        AuthServiceEnvironment authEnvironment;
        authEnvironment.baseUrl = authServer.baseUrl();
        authEnvironment.anonKey = QStringLiteral("anon-key");
        authEnvironment.additionalCaCertificates = authServer.caCertificates();
        auth = std::make_unique<AuthService>(authEnvironment);
        auth->setWakeMonitor(&wake);
        // The launch restore, as at every start: it also starts following the session's changes.
        runTask(auth->restoreSession());
        EXPECT_EQ(auth->restoreOutcome(), SessionRestoreOutcome::restored);
        CalendarServiceEnvironment made = environment();
        made.accessToken = [this] { return auth->accessToken(); };
        service = std::make_unique<CalendarService>(made);
        service->setWakeMonitor(&wake);
        return *service;
    }

    // Two accounts with one event each, two hours ahead.
    void twoAccountsWithEvents() {
        proxyGrant("ada", "ada@example.com", {{"work", "Work", true}});
        proxyGrant("bob", "bob@example.com", {{"bob-main", "bob@example.com", true}});
        storeAccounts({storedAccount("ada", "ada@example.com", {{"work", "Work", true}}),
                       storedAccount("bob", "bob@example.com", {{"bob-main", "bob@example.com", true}})});
        proxyEvents("ada", "work", Json::array({test::proxyEvent("w1", "Standup", kNow + 7200, kNow + 8100)}));
        proxyEvents("bob", "bob-main", Json::array({test::proxyEvent("b1", "Review", kNow + 7300, kNow + 8000)}));
    }

    QStringList tokensSeen() const {
        QStringList tokens;
        for (const RecordedRequest& request : proxy.requests()) {
            tokens.append(QString::fromUtf8(request.header("authorization").value_or(QByteArray()).mid(7)));
        }
        return tokens;
    }

    test::AuthTestServer authServer{QStringLiteral("anon-key")};
    std::unique_ptr<AuthService> auth;
};

TEST_F(CalendarsWithTheSession, ASessionAboutToRunOutIsRenewedOnceBeforeTheCalendarsAreAsked) {
    const QString old = storeSession(3600);
    twoAccountsWithEvents();
    CalendarService& calendars = makeServiceWithSession();
    clock->advance(3590);
    const int renewals = authServer.callsTo("/auth/v1/token");
    runTask(calendars.refresh());

    EXPECT_EQ(eventIds(calendars.events()), (QStringList{"w1", "b1"}));
    EXPECT_TRUE(calendars.reconnectAccountIDs().isEmpty());
    EXPECT_EQ(authServer.callsTo("/auth/v1/token"), renewals + 1) << "the accounts' requests share one renewal";
    const QStringList tokens = tokensSeen();
    ASSERT_GE(tokens.size(), 2);
    EXPECT_FALSE(tokens.contains(old));
    EXPECT_EQ(tokens.count(tokens.front()), tokens.size()) << "every request carries the renewed token";
}

TEST_F(CalendarsWithTheSession, ASessionEndedElsewhereKeepsTheEventsAndMarksNoAccountDead) {
    storeSession(3600);
    twoAccountsWithEvents();
    CalendarService& calendars = makeServiceWithSession();
    runTask(calendars.refresh());
    ASSERT_EQ(eventIds(calendars.events()), (QStringList{"w1", "b1"}));

    // Signed out on another device: the renewal is refused once the token runs out.
    authServer.revokeRefreshTokens();
    clock->advance(3600);
    runTask(calendars.fetchEvents());
    auth->waitForTokenWrites();

    EXPECT_FALSE(auth->isAuthenticated());
    EXPECT_TRUE(calendars.reconnectAccountIDs().isEmpty()) << "the calendar grants are still good";
    EXPECT_EQ(eventIds(calendars.events()), (QStringList{"w1", "b1"}));
}

}  // namespace
}  // namespace quorix
