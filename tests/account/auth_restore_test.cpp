/*
 * Checks how a session survives a launch, an outage and a lost refresh token, against the loopback
 * server and a manual clock. Each test first puts sessions or token pairs in the keychain, then
 * sets the server's mode and builds the service, so the service starts from what a previous run
 * would have left. Restores and the reconnect loop wait on the manual clock, which the fixture
 * advances while recording each wait; the expected lists of seconds therefore prove both the
 * number of retries and their spacing without real delays.
 */
#include "auth_fixture.h"

#include "core/app_notifications.h"
#include "support/message_capture.h"

namespace quorix {
namespace {

using test::AuthFixture;
using Mode = test::AuthTestServer::Mode;

class SessionRestore : public AuthFixture {};

// What the client holds and the keychain pair before a launch, and what the server does.
struct RestoreCase {
    // Not only a label: the loop compares this text to decide which expired session gets a spent
    // refresh token. Renaming the "no tokens, refresh refused" row would leave it with a live
    // token, the same setup as "expired session refreshed", and its restore would succeed.
    const char* name;
    // The auth client's own stored session, kept apart from the pair below; a row can have either,
    // both or neither.
    enum class ClientSession { none, live, expired } clientSession;
    // A live pair holds a refresh token the server still accepts; a revoked one holds strings it
    // never issued.
    enum class Pair { none, live, revoked } pair;
    Mode mode;
    // Set only in rows whose mode is failing; the others carry 0.
    int failureStatus;
    SessionRestoreOutcome outcome;
    bool authenticated;
    bool offlinePending;
    std::vector<double> waits;    // the clock waits of the restore: the single retry
    // Matched as a part of the output, so a row may give just the start of a longer line.
    const char* logged;           // a line the restore must log
};

TEST_F(SessionRestore, ClassifiesWhatIsLeftOfTheSession) {
    using CS = RestoreCase::ClientSession;
    using P = RestoreCase::Pair;
    using O = SessionRestoreOutcome;
    // The rows separate failures that may pass from refusals that are final. An unreachable
    // server, a 503 and a 429 cost one 2-s retry and leave a stored pair waiting offline, while a
    // 400 or a 401 signs out at once with no wait. Without a stored pair, even an unreachable
    // server ends signed out, after the retry. The live row runs against a refusing server to show
    // that such a session needs no answer from it.
    const std::vector<RestoreCase> cases = {
        {"live session", CS::live, P::none, Mode::refusing, 0, O::restored, true, false, {}, "Session restored"},
        {"stored-token fallback", CS::none, P::live, Mode::up, 0, O::restored, true, false, {},
         "Session restored from stored tokens after AuthClientError"},
        {"expired session refreshed", CS::expired, P::none, Mode::up, 0, O::restored, true, false, {}, "Session restored"},
        {"no tokens, unreachable twice", CS::expired, P::none, Mode::refusing, 0, O::signedOut, false, false, {2},
         "Session restore failed (retried=true): URLError.1"},
        {"no tokens, refresh refused", CS::expired, P::none, Mode::up, 0, O::signedOut, false, false, {},
         "Session restore failed (retried=false): AuthClientError"},
        {"tokens, unreachable", CS::expired, P::live, Mode::refusing, 0, O::offlineWithTokens, false, true, {2},
         "Session restore failed (retryable): URLError.1 — retrying in 2s"},
        {"tokens, backend 503", CS::expired, P::live, Mode::failing, 503, O::offlineWithTokens, false, true, {2},
         "Stored-token session restore failed after AuthClientError: AuthClientError — The sign-in service answered "
         "with status 503"},
        {"tokens, backend 429", CS::expired, P::live, Mode::failing, 429, O::offlineWithTokens, false, true, {2},
         "Session restore failed (retried=true)"},
        {"tokens, backend 400", CS::expired, P::live, Mode::failing, 400, O::signedOut, false, false, {},
         "Session restore failed (retried=false)"},
        {"revoked tokens", CS::none, P::revoked, Mode::up, 0, O::signedOut, false, false, {},
         "Stored-token session restore failed after AuthClientError: AuthClientError — The sign-in service "
         "answered with status 401"},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each row its own keychain and destroys the previous service, so no session or
        // token leaks from one row into the next.
        resetWorld();
        const AuthSession live = issuedSession();
        // Still has 30 s to run, yet it stands for an expired session: the rows with a refusing
        // server expect it to be unusable without a refresh.
        const AuthSession expired = issuedSession(30);
        if (c.clientSession == CS::live) storeClientSession(live);
        // The refresh of an expired session is refused once its token is spent.
        if (c.clientSession == CS::expired) storeClientSession(c.name == std::string("no tokens, refresh refused")
                                                                  ? AuthSession{expired.accessToken, "spent", expired.expiresAt, {}}
                                                                  : expired);
        // The pair shares its refresh token with the expired client session, so in rows with both,
        // the fallback presents the same token as the client did.
        if (c.pair == P::live) storeTokenPair(expired.accessToken, expired.refreshToken);
        // The added letter makes the access token one the server never issued, so neither half of
        // the pair can be used.
        if (c.pair == P::revoked) storeTokenPair(live.accessToken + "x", "spent");
        // Switched only after the sessions are issued and stored, so the outage begins with the
        // launch.
        server.setMode(c.mode);
        server.setFailureStatus(c.failureStatus);

        AuthService& auth = makeService();
        // Created after the service, so the lines checked below come from the restore and not from
        // building it.
        test::MessageCapture capture;
        // The service must exist by now, because the fixture reads its next wake time to move the
        // clock.
        const std::vector<double> waits = runThroughWaits(auth.restoreSession());
        // Has to come before the keychain is read below, so that pending token writes are
        // finished.
        auth.waitForTokenWrites();

        EXPECT_EQ(auth.restoreOutcome(), c.outcome);
        EXPECT_EQ(auth.isAuthenticated(), c.authenticated);
        EXPECT_EQ(auth.isOfflineAuthPending(), c.offlinePending);
        // Compares the whole list, so an extra retry fails the row just as a missing one does.
        EXPECT_EQ(waits, c.waits);
        EXPECT_TRUE(capture.contains(c.logged)) << capture.lines().join('\n').toStdString();
        // Holds for each row, including those whose log quotes the server's answer: no line may
        // carry an address.
        for (const QString& line : capture.lines()) {
            EXPECT_FALSE(line.contains("https://")) << line.toStdString();
        }
        if (c.authenticated) {
            EXPECT_EQ(auth.userEmail(), QString("ada@example.com"));
            // The pair in the keychain is the restored session's.
            const std::optional<StoredSessionTokens> stored = AuthService::loadStoredTokens();
            ASSERT_TRUE(stored.has_value());
            // Asking the server whether the token is live catches a pair left over from before a
            // rotation, which a mere presence check would miss.
            EXPECT_TRUE(server.refreshTokenIsLive(stored->refreshToken));
        } else if (c.pair != P::none) {
            // A failed restore leaves the pair where it was.
            EXPECT_TRUE(AuthService::loadStoredTokens().has_value());
        }
    }
}

// No client session is stored, so the restore can succeed only through the keychain pair.
TEST_F(SessionRestore, FallbackSuccessIsLoggedAfterTheRestore) {
    const AuthSession expired = issuedSession(30);
    storeTokenPair(expired.accessToken, expired.refreshToken);
    AuthService& auth = makeService();
    test::MessageCapture capture;
    runThroughWaits(auth.restoreSession());
    const qsizetype restored = capture.indexOf("Session restored");
    const qsizetype fallback = capture.indexOf("Session restored from stored tokens after");
    ASSERT_GE(restored, 0);
    // The shorter text also occurs in the fallback line. If that were the only line logged, both
    // searches would find it and the indexes would be equal, so a strict comparison proves a
    // separate, earlier line.
    EXPECT_LT(restored, fallback);
}

TEST_F(SessionRestore, WithoutABackendEndsSignedOutAndReadsTheKeychain) {
    storeTokenPair("stored-access", "stored-refresh");
    // A placeholder project address makes the service count as not configured, and the loopback
    // server plays no part in this test.
    AuthService& auth = makeService(QUrl("https://YOUR_PROJECT.supabase.co"));
    EXPECT_FALSE(auth.isConfigured());
    test::MessageCapture capture;
    runThroughWaits(auth.restoreSession());
    EXPECT_EQ(auth.restoreOutcome(), SessionRestoreOutcome::signedOut);
    // Being unconfigured is a quiet outcome: the restore must not log it as a failure.
    EXPECT_TRUE(capture.lines().isEmpty());

    // The outer optional tells whether the callback has run, the inner one whether it delivered a
    // token. A single optional could not tell "not answered yet" from "answered with no token".
    std::optional<std::optional<QString>> token;
    auth.accessToken().then([&](std::optional<QString> t) { token = t; });
    ASSERT_TRUE(test::waitUntil([&] { return token.has_value(); }));
    EXPECT_EQ(*token, QString("stored-access"));

    bool done = false;
    auth.signIn().then([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // A sign-in attempt must still finish and leave a message, rather than hang without a backend.
    EXPECT_EQ(auth.errorMessage(), QString("Supabase not configured"));
}

TEST_F(SessionRestore, AccessTokenFallsBackToTheKeychainWhenTheServiceIsDown) {
    const AuthSession expired = issuedSession(30);
    storeClientSession(expired);
    // These strings differ from the issued session's tokens, so the value expected below can only
    // have come from the keychain.
    storeTokenPair("stored-access", "stored-refresh");
    server.setMode(Mode::refusing);
    AuthService& auth = makeService();
    test::MessageCapture capture;
    std::optional<std::optional<QString>> token;
    auth.accessToken().then([&](std::optional<QString> t) { token = t; });
    // The clock is not advanced here, so the read has to fall back without the 2-s retry that a
    // restore makes.
    ASSERT_TRUE(test::waitUntil([&] { return token.has_value(); }));
    EXPECT_EQ(*token, QString("stored-access"));
    EXPECT_TRUE(capture.contains("Live session unavailable for token read: URLError.1 — falling back to stored token"));
}

TEST_F(SessionRestore, TheSessionsOwnChangesReachTheKeychain) {
    // Long enough for the restore to succeed, and short enough that moving the clock by the same
    // 120 s forces a refresh.
    const AuthSession expiring = issuedSession(120);
    storeClientSession(expiring);
    AuthService& auth = makeService();
    runThroughWaits(auth.restoreSession());
    ASSERT_EQ(auth.restoreOutcome(), SessionRestoreOutcome::restored);

    // A refresh stores the rotated pair.
    clock->advance(120);
    std::optional<std::optional<QString>> token;
    auth.accessToken().then([&](std::optional<QString> t) { token = t; });
    ASSERT_TRUE(test::waitUntil([&] { return token.has_value(); }));
    // The token can arrive before the keychain has been written, so the writes are awaited before
    // the two are compared.
    auth.waitForTokenWrites();
    ASSERT_TRUE(token->has_value());
    EXPECT_EQ(AuthService::loadStoredTokens()->accessToken, **token);

    // A refused refresh signs out: the pair is deleted, the restore outcome stays.
    server.revokeRefreshTokens();
    // The rotated token was issued with the 3600 s lifetime that the fixture puts back, so this
    // step uses it up and the next read must refresh with a revoked token.
    clock->advance(3600);
    // Without the reset, the wait below would be satisfied by the previous answer.
    token.reset();
    auth.accessToken().then([&](std::optional<QString> t) { token = t; });
    ASSERT_TRUE(test::waitUntil([&] { return token.has_value(); }));
    EXPECT_FALSE(auth.isAuthenticated());
    EXPECT_EQ(auth.userEmail(), std::nullopt);
    EXPECT_EQ(auth.restoreOutcome(), SessionRestoreOutcome::restored);
    // Unlike a refused restore, which leaves the pair in place, a refusal during a running session
    // removes both halves.
    EXPECT_EQ(KeychainHelper::read(AuthService::kAccessTokenAccount), std::nullopt);
    EXPECT_EQ(KeychainHelper::read(AuthService::kRefreshTokenAccount), std::nullopt);
}

// A service that takes the connection and never answers: the requests end at their transfer
// timeout, which is a network failure like any other, never a lost session.
TEST_F(SessionRestore, AStalledServiceLeavesTheSessionOfflineWithItsTokens) {
    // Must be set before the service is built, since the value is copied into its environment. It
    // counts in real milliseconds, not on the manual clock, so a small value keeps the test quick.
    requestTimeoutMs = 300;
    const AuthSession expired = issuedSession(30);
    storeClientSession(expired);
    storeTokenPair(expired.accessToken, expired.refreshToken);
    server.setMode(Mode::stalled);
    AuthService& auth = makeService();
    test::MessageCapture capture;
    const std::vector<double> waits = runThroughWaits(auth.restoreSession());
    EXPECT_GT(server.stalledConnections(), 0);
    // One retry, as for a refused connection.
    EXPECT_EQ(waits, std::vector<double>{2});
    EXPECT_EQ(auth.restoreOutcome(), SessionRestoreOutcome::offlineWithTokens);
    EXPECT_TRUE(auth.isOfflineAuthPending());
    EXPECT_TRUE(capture.contains("Session restore failed (retryable): URLError.4 — retrying in 2s"))
        << capture.lines().join('\n').toStdString();
    // Both halves are compared, so a pair that was rewritten would fail as well as one that was
    // deleted.
    EXPECT_EQ(AuthService::loadStoredTokens(), (StoredSessionTokens{expired.accessToken, expired.refreshToken}));

    // The token read during the stall falls back to the stored token.
    std::optional<std::optional<QString>> token;
    auth.accessToken().then([&](std::optional<QString> t) { token = t; });
    ASSERT_TRUE(test::waitUntil([&] { return token.has_value(); }));
    EXPECT_EQ(*token, expired.accessToken);
}

class OfflineReconnection : public AuthFixture {
protected:
    // A launch with stored tokens while the backend cannot be reached.
    AuthService& startOffline() {
        const AuthSession expired = issuedSession(30);
        storeClientSession(expired);
        storeTokenPair(expired.accessToken, expired.refreshToken);
        server.setMode(Mode::refusing);
        AuthService& auth = makeService();
        runThroughWaits(auth.restoreSession());
        // A method that returns a value cannot use an ASSERT macro, so a wrong outcome is recorded
        // here and the test runs on.
        EXPECT_EQ(auth.restoreOutcome(), SessionRestoreOutcome::offlineWithTokens);
        return auth;
    }
};

TEST_F(OfflineReconnection, WaitsLongerAfterEachFailureUpTo300Seconds) {
    AuthService& auth = startOffline();
    auth.startOfflineRecovery();
    auth.startOfflineRecovery();  // a second start while the loop runs does nothing
    // Each attempt is a restore with its own 2-s retry; between attempts the loop waits.
    const std::vector<double> waits = driveWaits([] { return false; }, 18);
    // The first attempt starts at once, which is why a 2 comes before the 5. Every second number
    // is the loop's own wait, doubling from 5 to 160; the next doubling would be 320 and is held
    // at 300. A second loop started by the repeated call would disturb this pattern.
    EXPECT_EQ(waits, (std::vector<double>{2, 5, 2, 10, 2, 20, 2, 40, 2, 80, 2, 160, 2, 300, 2, 300, 2, 300}));
    EXPECT_TRUE(auth.isOfflineAuthPending());
    EXPECT_FALSE(auth.isAuthenticated());
}

TEST_F(OfflineReconnection, WakeAndNetworkRestartTheWaitsAndASuccessEndsTheLoop) {
    AuthService& auth = startOffline();
    auth.startOfflineRecovery();
    // Stops after the third attempt's retry wait, so the loop has already grown past its first
    // delays and a return to 5 s can be told from normal progress.
    EXPECT_EQ(driveWaits([] { return false; }, 5), (std::vector<double>{2, 5, 2, 10, 2}));

    struct Restart {
        const char* name;
        std::function<void()> fire;
    };
    // The reachability pointer is read when the function fires, through the fixture, so it is the
    // object made for the current service.
    const std::vector<Restart> restarts = {
        {"wake", [this] { emit wake.didWake(); }},
        {"network", [this] { emit reachability->satisfied(); }},
    };
    for (const Restart& restart : restarts) {
        SCOPED_TRACE(restart.name);
        // Between attempts: in the 20-s wait, or the 5-s one after the previous restart.
        driveToLoopWait();
        restart.fire();
        // The restart attempts at once: its restore's 2-s retry replaces the long wait...
        ASSERT_TRUE(test::waitUntil([&] { return auth.secondsToNextWake().value_or(0) < 2.5; }));
        // ...and the waits between attempts begin again at 5 s.
        EXPECT_EQ(driveWaits([] { return false; }, 2), (std::vector<double>{2, 5}));
    }

    server.setMode(Mode::up);
    emit wake.didWake();
    // The wake starts an attempt at once; any wait still left is driven until the session is back.
    driveWaits([&] { return auth.isAuthenticated(); });
    ASSERT_TRUE(auth.isAuthenticated());
    EXPECT_EQ(auth.restoreOutcome(), SessionRestoreOutcome::restored);
    EXPECT_FALSE(auth.isOfflineAuthPending());
    EXPECT_FALSE(auth.isReconnecting());
    // No pending wait means that the loop has ended and is not merely between attempts.
    EXPECT_FALSE(auth.secondsToNextWake().has_value());

    // Once restored, a wake does nothing.
    const int calls = server.requests().size();
    emit wake.didWake();
    // Gives a request started by the wake time to reach the server before the counts are compared.
    test::settle();
    EXPECT_EQ(server.requests().size(), calls);
}

TEST_F(OfflineReconnection, AStalledServiceKeepsReconnectingWithTheTokensIntact) {
    // Comes before the launch helper, which builds the service and fixes its timeout.
    requestTimeoutMs = 300;
    AuthService& auth = startOffline();
    bool signInAsked = false;
    const QMetaObject::Connection observer = QObject::connect(&AppNotifications::shared(),
                                                              &AppNotifications::signInRequired, [&] { signInAsked = true; });
    server.setMode(Mode::stalled);
    auth.startOfflineRecovery();
    // The same waits as with a refused connection, so a timeout neither shortens nor resets the
    // growing delay.
    EXPECT_EQ(driveWaits([] { return false; }, 4), (std::vector<double>{2, 5, 2, 10}));
    // The connection has no receiver object to end it, and its function refers to a local
    // variable, so it must be cut before the test returns.
    QObject::disconnect(observer);
    EXPECT_GT(server.stalledConnections(), 0);
    EXPECT_FALSE(signInAsked);
    EXPECT_TRUE(auth.isReconnecting());
    EXPECT_TRUE(auth.isOfflineAuthPending());
    EXPECT_EQ(auth.restoreOutcome(), SessionRestoreOutcome::offlineWithTokens);
    EXPECT_TRUE(AuthService::loadStoredTokens().has_value());

    // Once the service answers again, the loop restores the session.
    server.setMode(Mode::up);
    emit wake.didWake();
    driveWaits([&] { return auth.isAuthenticated(); });
    EXPECT_TRUE(auth.isAuthenticated());
}

TEST_F(OfflineReconnection, ALostSessionTearsDownBeforeAskingForSignIn) {
    AuthService& auth = startOffline();
    auth.startOfflineRecovery();
    EXPECT_EQ(driveWaits([] { return false; }, 2), (std::vector<double>{2, 5}));

    // Empty until the notification arrives, which keeps "never posted" apart from "posted after
    // the loop had stopped".
    std::optional<bool> reconnectingWhenPosted;
    const QMetaObject::Connection observer =
        QObject::connect(&AppNotifications::shared(), &AppNotifications::signInRequired,
                         [&] { reconnectingWhenPosted = auth.isReconnecting() || auth.secondsToNextWake().has_value(); });
    server.setMode(Mode::up);
    // The server now answers but refuses the token, which turns the outage into a lost session
    // instead of another retry.
    server.revokeRefreshTokens();
    driveWaits([&] { return reconnectingWhenPosted.has_value(); });
    QObject::disconnect(observer);
    ASSERT_TRUE(reconnectingWhenPosted.has_value());
    EXPECT_FALSE(*reconnectingWhenPosted);
    EXPECT_EQ(auth.restoreOutcome(), SessionRestoreOutcome::signedOut);
    EXPECT_FALSE(auth.isOfflineAuthPending());
}

}  // namespace
}  // namespace quorix
