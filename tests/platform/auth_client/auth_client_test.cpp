/*
 * Tests the sign-in client from its pure helpers up to whole sessions against a local test server.
 * The first tests need no server: they cover the PKCE strings, the accepted addresses, which
 * errors are worth retrying, and the parsing of sessions. The fixture then joins a client to a
 * test server, an in-memory store and a clock moved by hand. Signing in goes from the authorize
 * address, through the redirect that carries a code, to the exchange of that code; from there the
 * tests advance the clock past the token's expiry and watch the refreshes, the stored values and
 * the events.
 */
#include "platform/auth_client/auth_client.h"
#include "platform/auth_client/pkce.h"

#include "core/clock.h"
#include "support/auth_server.h"
#include "support/core_application.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace quorix {
namespace {

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
    // The worked example of the PKCE standard.
    EXPECT_EQ(codeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // 43 characters are what 32 bytes take in base64 without padding, and also the shortest
    // verifier the PKCE standard allows. Two calls must differ, since a repeated verifier would no
    // longer tie a code to one sign-in.
    const QString verifier = makeCodeVerifier();
    EXPECT_EQ(verifier.size(), 43);
    EXPECT_NE(verifier, makeCodeVerifier());
    // These characters belong to ordinary base64 and its padding; the URL-safe alphabet uses '-'
    // and '_' instead.
    EXPECT_FALSE(verifier.contains(u'=') || verifier.contains(u'+') || verifier.contains(u'/'));
}

TEST(AuthClientAddresses, OnlyHttpsOrLoopbackHttpIsUsable) {
    struct Case {
        const char* url;
        bool usable;
    };
    // The scheme alone does not decide: the https address with YOUR_PROJECT in its host is
    // refused, while plain http passes for the two loopback hosts and fails for a remote one.
    const std::vector<Case> cases = {
        {"https://abc.supabase.co", true},     {"https://YOUR_PROJECT.supabase.co", false},
        {"http://abc.supabase.co", false},     {"http://127.0.0.1:9999", true},
        {"http://localhost:9999", true},       {"", false},
        {"not a url", false},                  {"ftp://abc.supabase.co", false},
    };
    for (const Case& c : cases) EXPECT_EQ(AuthClient::isUsableBaseUrl(QUrl(c.url)), c.usable) << c.url;
}

TEST(AuthClientErrors, AnAnswerIsNotATransportFailure) {
    struct Case {
        AuthClientError error;
        bool transient;
    };
    // Transient means that the same request may succeed later. A server that is down or overloaded
    // (500, 503, 429) counts as such, just like a lost connection, while 400 and 401 are final
    // answers. Cancelling is the exception among the transport errors, because the caller wanted
    // the request to stop.
    const std::vector<Case> cases = {
        {AuthClientError::transport(QNetworkReply::ConnectionRefusedError), true},
        {AuthClientError::transport(QNetworkReply::TimeoutError), true},
        {AuthClientError::transport(QNetworkReply::HostNotFoundError), true},
        {AuthClientError::transport(QNetworkReply::OperationCanceledError), false},
        {AuthClientError::httpStatus(500), true},
        {AuthClientError::httpStatus(503), true},
        {AuthClientError::httpStatus(429), true},
        {AuthClientError::httpStatus(400), false},
        {AuthClientError::httpStatus(401), false},
        {AuthClientError::of(AuthClientError::Kind::invalidResponse), false},
        {AuthClientError::of(AuthClientError::Kind::sessionMissing), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.isTransient(), c.transient) << c.error.description().toStdString();
}

TEST(AuthSessions, StoredFormRoundTripsAndRejectsIncompleteSessions) {
    // The expiry is a whole number of seconds, so nothing is lost when the stored form is read
    // back and the sessions can be compared for equality.
    const AuthSession session{"a.b.c", "r1", QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC), QString("ada@example.com")};
    EXPECT_EQ(AuthSession::fromStoredJson(session.toStoredJson()), session);
    // An empty refresh token counts as an incomplete session, even though the key is present.
    EXPECT_EQ(AuthSession::fromStoredJson(R"({"access_token":"a","refresh_token":"","expires_at":1})"), std::nullopt);
    EXPECT_EQ(AuthSession::fromStoredJson("not json"), std::nullopt);
}

TEST(AuthSessions, ATokenReplyGivesASessionOnlyWithAnExpiryThatIsAnInstant) {
    test::ensureCoreApplication();
    // Payloads for the middle part of a token of the form header.payload.signature, which is
    // encoded as URL-safe base64 without padding. The header and signature around them are dummies
    // ("h" and "s"), so the claim must be readable without them.
    const QByteArray exp1900 = QByteArray(R"({"exp":1900000000})").toBase64(QByteArray::Base64UrlEncoding |
                                                                            QByteArray::OmitTrailingEquals);
    const QByteArray exp1e300 = QByteArray(R"({"exp":1e300})").toBase64(QByteArray::Base64UrlEncoding |
                                                                        QByteArray::OmitTrailingEquals);
    struct Case {
        const char* what;
        QByteArray reply;
        std::optional<qint64> expiresAt;  // seconds since the epoch; none: no session
    };
    // The replies give the expiry as expires_at, as expires_in, or just as the exp claim inside
    // the access token. 1e300 is a valid JSON number but fits no 64-bit integer, and
    // 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed
    // one. Such values must give no session rather than a wrapped or undefined date.
    const std::vector<Case> cases = {
        {"expires_at", R"({"access_token":"a","refresh_token":"r","expires_at":1900000000})", 1'900'000'000},
        {"a fraction is cut", R"({"access_token":"a","refresh_token":"r","expires_at":1900000000.6})", 1'900'000'000},
        {"the token's own claim", R"({"access_token":"h.)" + exp1900 + R"(.s","refresh_token":"r"})", 1'900'000'000},
        {"expires_at out of any range", R"({"access_token":"a","refresh_token":"r","expires_at":1e300})", std::nullopt},
        {"expires_in out of any range", R"({"access_token":"a","refresh_token":"r","expires_in":-1e300})", std::nullopt},
        {"a huge whole expires_at", R"({"access_token":"a","refresh_token":"r","expires_at":18446744073709551615})",
         std::nullopt},
        {"a claim out of any range", R"({"access_token":"h.)" + exp1e300 + R"(.s","refresh_token":"r"})", std::nullopt},
        {"no expiry at all", R"({"access_token":"a","refresh_token":"r"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto session = sessionFromTokenReply(nlohmann::ordered_json::parse(c.reply.toStdString()));
        ASSERT_EQ(session.has_value(), c.expiresAt.has_value());
        if (session) {
            EXPECT_EQ(session->expiresAt.toSecsSinceEpoch(), *c.expiresAt);
        }
    }
    // The stored form is held to the same limit as the server's reply, so a damaged entry cannot
    // bring in a wrapped date.
    EXPECT_EQ(AuthSession::fromStoredJson(R"({"access_token":"a","refresh_token":"r","expires_at":18446744073709551615})"),
              std::nullopt);
}

// The client's store, kept in memory for these tests; it counts the reads made on the main
// thread (where a slow keyring would freeze the window) and elsewhere.
class MapStorage final : public AuthLocalStorage {
public:
    std::expected<void, QString> saveValue(const QByteArray& value, const QString& key) override {
        std::lock_guard lock(mutex);
        values[key] = value;
        return {};
    }
    std::optional<QByteArray> value(const QString& key) override {
        std::lock_guard lock(mutex);
        // The conditional picks the counter itself, not its value, so the increment lands in the
        // member. The main thread is taken to be the one the application object lives in.
        ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? mainThreadReads : otherThreadReads);
        return values.contains(key) ? std::optional(values.value(key)) : std::nullopt;
    }
    void removeValue(const QString& key) override {
        std::lock_guard lock(mutex);
        values.remove(key);
    }

    // Guards the map and the counters inside the overrides, which run on more than one thread. The
    // tests read both directly, between their calls to the client.
    std::mutex mutex;
    QHash<QString, QByteArray> values;
    int mainThreadReads = 0;
    int otherThreadReads = 0;
};

// Turns a task into a plain return value: the callback moves the result into a local, and the wait
// ends once it is there. Tests that need two tasks in flight at once use then() themselves,
// because this helper finishes one before the next can start.
template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    task.then([&result](T value) { result = std::move(value); });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    return std::move(*result);
}

// Each test gets its own server, store and client. The store is shared with the client, so a test
// can look into it or put a second client on top of it.
class AuthClientAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        // Starts at the real time and moves only when a test advances it, so a token expires
        // without waiting.
        clock_ = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
        Clock::setShared(clock_);
        ASSERT_TRUE(server_.start()) << server_.errorText().toStdString();
        client_ = std::make_unique<AuthClient>(
            AuthClientOptions{server_.baseUrl(), "anon-key", storage_, server_.caCertificates(), 30000});
        // Records the events in order, so tests can check both which ones came and that none came
        // twice.
        QObject::connect(client_.get(), &AuthClient::authStateChanged,
                         [this](AuthChangeEvent event, const std::optional<AuthSession>&) { events_.push_back(event); });
    }
    // The shared clock outlives the fixture, so it is reset here; otherwise the next test would
    // run on this one's advanced time.
    void TearDown() override { Clock::setShared(nullptr); }

    // Plays the browser's part: the authorize address's 302 gives the code.
    QString authorize(const QUrl& address) {
        const QUrlQuery query(address);
        // The address asks for the S256 method and carries the challenge of the stored verifier.
        EXPECT_EQ(query.queryItemValue("code_challenge_method"), "s256");
        // Recomputes the challenge from the verifier in the store. This proves that the verifier
        // was saved by the time the address was handed out, which the later exchange depends on.
        EXPECT_EQ(query.queryItemValue("code_challenge"),
                  codeChallengeS256(QString::fromLatin1(storage_->values.value(AuthClient::kCodeVerifierKey))));
        // The callback address is itself a URL inside a query, so it is compared in its fully
        // decoded form.
        EXPECT_EQ(query.queryItemValue("redirect_to", QUrl::FullyDecoded), "http://127.0.0.1:4321/auth/callback");
        QNetworkAccessManager network;
        QNetworkRequest request(address);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Added for this request alone, so that the test server's own certificate is accepted.
        ssl.addCaCertificates(server_.caCertificates());
        request.setSslConfiguration(ssl);
        request.setRawHeader("apikey", "anon-key");
        // The code is in the Location header of the redirect itself. Following the redirect would
        // lead to the callback address, where this test runs no listener.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(request);
        EXPECT_TRUE(test::waitUntil([reply] { return reply->isFinished(); }));
        const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
        delete reply;
        return QUrlQuery(location).queryItemValue("code");
    }

    // Runs the whole sign-in. The order matters: signInAddress() stores the verifier, authorize()
    // checks it and fetches the code, and exchangeCode() uses up both.
    AuthClient::Result signIn() {
        const auto address = client_->signInAddress("google", QUrl("http://127.0.0.1:4321/auth/callback"));
        EXPECT_TRUE(address.has_value());
        return await(client_->exchangeCode(authorize(*address)));
    }

    std::shared_ptr<ManualClock> clock_;
    test::AuthTestServer server_{"anon-key"};
    std::shared_ptr<MapStorage> storage_ = std::make_shared<MapStorage>();
    std::unique_ptr<AuthClient> client_;
    std::vector<AuthChangeEvent> events_;
};

TEST_F(AuthClientAgainstServer, SignsInWithPkceAndKeepsTheSessionInItsStore) {
    const AuthClient::Result session = signIn();
    ASSERT_TRUE(session.has_value()) << session.error().description().toStdString();
    EXPECT_EQ(session->userEmail, QString("ada@example.com"));
    // The verifier serves one exchange and must be gone afterwards, while the session stays under
    // its own key.
    EXPECT_FALSE(storage_->values.contains(AuthClient::kCodeVerifierKey));
    EXPECT_EQ(AuthSession::fromStoredJson(storage_->values.value(AuthClient::kSessionKey)), session.value());
    EXPECT_EQ(events_, std::vector{AuthChangeEvent::signedIn});
    for (const test::RecordedRequest& request : server_.requests()) {
        EXPECT_EQ(request.header("apikey"), QByteArray("anon-key")) << request.path.toStdString();
    }

    // A live session is answered from the store, without a call.
    const int calls = server_.requests().size();
    EXPECT_EQ(await(client_->currentSession()), session);
    EXPECT_EQ(server_.requests().size(), calls);
}

TEST_F(AuthClientAgainstServer, TheStoreIsReadOffTheMainThreadAndTheSessionOnce) {
    const AuthClient::Result session = signIn();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(storage_->mainThreadReads, 0) << "the verifier";

    // A client made later over the same store: callers at once share one read, later ones none.
    AuthClient later(AuthClientOptions{server_.baseUrl(), "anon-key", storage_, server_.caCertificates(), 30000});
    // Taken after the sign-in, whose own reads must not count against the second client.
    const int readsBefore = storage_->otherThreadReads;
    std::optional<AuthClient::Result> a;
    std::optional<AuthClient::Result> b;
    later.currentSession().then([&](AuthClient::Result r) { a = r; });
    later.currentSession().then([&](AuthClient::Result r) { b = r; });
    ASSERT_TRUE(test::waitUntil([&] { return a && b; }));
    EXPECT_EQ(*a, session);
    EXPECT_EQ(*b, session);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(await(later.currentSession()), session);
    // Five calls, two at once and three in turn, share a single read of the store.
    EXPECT_EQ(storage_->otherThreadReads - readsBefore, 1);
    EXPECT_EQ(storage_->mainThreadReads, 0);

    // What the client changes, it knows without reading: a refresh, then the end of the session.
    clock_->advance(3600);
    const AuthClient::Result refreshed = await(later.currentSession());
    ASSERT_TRUE(refreshed.has_value());
    // The hour has outlived the token, so the answer is a new one. The next call returns that same
    // session, still without another read.
    EXPECT_NE(refreshed->accessToken, session->accessToken);
    EXPECT_EQ(await(later.currentSession()), refreshed);
    server_.revokeRefreshTokens();
    clock_->advance(3600);
    // With the refresh tokens revoked, the refresh fails and the session ends. The call after it
    // reports a missing session, and the read count stays at 1, so the client also remembers that
    // there is nothing left.
    EXPECT_FALSE(await(later.currentSession()).has_value());
    EXPECT_EQ(await(later.currentSession()).error().kind, AuthClientError::Kind::sessionMissing);
    EXPECT_EQ(storage_->otherThreadReads - readsBefore, 1);
    EXPECT_EQ(storage_->mainThreadReads, 0);
}

TEST_F(AuthClientAgainstServer, AForeignCodeFailsAtTheExchange) {
    // Begins a real sign-in first, so that a verifier is stored and the failure comes from the
    // server's answer to the code, not from a lack of a verifier.
    ASSERT_TRUE(client_->signInAddress("google", QUrl("http://127.0.0.1:4321/auth/callback")).has_value());
    const AuthClient::Result session = await(client_->exchangeCode("code-from-someone-else"));
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind, AuthClientError::Kind::httpStatus) << session.error().description().toStdString();
    EXPECT_EQ(session.error().status, 400);
    // The description may reach a user or a log, so it must not include the loopback address.
    EXPECT_FALSE(session.error().description().contains("127.0.0.1"));
}

TEST_F(AuthClientAgainstServer, ExpiredSessionsAreRefreshedOnceForConcurrentCallers) {
    const AuthClient::Result first = signIn();
    ASSERT_TRUE(first.has_value());
    clock_->advance(3600);

    // Two readers at once: the service rotates refresh tokens, so a second refresh with the same
    // token would be refused and end the session.
    std::optional<AuthClient::Result> a;
    std::optional<AuthClient::Result> b;
    client_->currentSession().then([&](AuthClient::Result r) { a = r; });
    client_->currentSession().then([&](AuthClient::Result r) { b = r; });
    ASSERT_TRUE(test::waitUntil([&] { return a && b; }));
    // Both callers must get the same refreshed session; a failed second refresh would show up here
    // as an error in one of them.
    ASSERT_TRUE(a->has_value() && b->has_value());
    EXPECT_EQ(**a, **b);
    EXPECT_NE((*a)->refreshToken, first->refreshToken);
    EXPECT_EQ(server_.callsTo("/auth/v1/token"), 2);  // the exchange and one refresh
    EXPECT_EQ(events_, (std::vector{AuthChangeEvent::signedIn, AuthChangeEvent::tokenRefreshed}));
}

TEST_F(AuthClientAgainstServer, ARefusedRefreshEndsTheSessionButAnOutageDoesNot) {
    ASSERT_TRUE(signIn().has_value());
    clock_->advance(3600);

    // Three stages on one expired session. In this first one the server answers with a failure,
    // which is transient, so the stored session has to survive for a later attempt.
    server_.setMode(test::AuthTestServer::Mode::failing);
    const AuthClient::Result outage = await(client_->currentSession());
    ASSERT_FALSE(outage.has_value());
    EXPECT_TRUE(outage.error().isTransient());
    EXPECT_TRUE(storage_->values.contains(AuthClient::kSessionKey));

    // Here the failure is at the connection, not an HTTP status, and it is transient too.
    server_.setMode(test::AuthTestServer::Mode::refusing);
    const AuthClient::Result refused = await(client_->currentSession());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, AuthClientError::Kind::transport);
    EXPECT_TRUE(refused.error().isTransient());

    // The server works again but no longer accepts the refresh token. The clock needs no further
    // advance, because the earlier failures left the session expired. This answer is final: the
    // stored session is removed, and signedOut is the last event.
    server_.setMode(test::AuthTestServer::Mode::up);
    server_.revokeRefreshTokens();
    const AuthClient::Result revoked = await(client_->currentSession());
    ASSERT_FALSE(revoked.has_value());
    EXPECT_EQ(revoked.error().kind, AuthClientError::Kind::httpStatus) << revoked.error().description().toStdString();
    EXPECT_FALSE(revoked.error().isTransient());
    EXPECT_FALSE(storage_->values.contains(AuthClient::kSessionKey));
    EXPECT_EQ(events_.back(), AuthChangeEvent::signedOut);
}

}  // namespace
}  // namespace quorix
