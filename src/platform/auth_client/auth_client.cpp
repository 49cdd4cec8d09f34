/*
 * Signs a user in against an HTTP auth service and keeps the resulting session fresh.
 * signInAddress saves a verifier that exchangeCode later reads back, so the two run in that order
 * over the same store. Requests go through call, which turns a finished reply into an error or
 * parsed JSON; sessionFrom reads a session out of it, and store records that session before
 * authStateChanged is emitted. The callers of call hold a QPointer, because the client can be
 * destroyed while they are suspended.
 */
#include "platform/auth_client/auth_client.h"

#include "platform/auth_client/pkce.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/outside_json.h"
#include "core/reply_size_limit.h"
#include "core/pool_task.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

namespace quorix {

namespace {

using Json = nlohmann::ordered_json;

// An access token this close to its expiry is refreshed before use.
constexpr qint64 kExpiryMarginSeconds = 60;

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A failure of the transfer itself (connection, TLS, time-out, a reply cut short), even after a
// status line arrived. Qt also reports answers as errors (400 as ProtocolInvalidOperationError,
// 401 as AuthenticationRequiredError, 5xx in the 400s): those carry a status and are answers.
bool isTransferError(QNetworkReply::NetworkError error) {
    // Qt numbers connection and proxy errors below 200 and content and server errors from 201.
    // HostNotFoundError (3) is therefore a transfer error and ContentNotFoundError (203) is an
    // answer. ProtocolFailure (399) lies outside the range and is named by itself.
    const int code = static_cast<int>(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolFailure;
}

std::optional<QString> textField(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

std::optional<QString> emailOf(const Json& user) {
    if (!user.is_object()) return std::nullopt;
    return textField(user, "email");
}

}  // namespace

// Either error is set and json is null, or error is empty and json holds the parsed body of a 2xx
// answer. Check error before reading json.
struct AuthClient::Reply {
    std::optional<AuthClientError> error;
    Json json;
};

AuthClient::AuthClient(AuthClientOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    // call owns each reply through a smart pointer and still reads its status and body after it
    // has finished, so the manager must not delete it.
    network_.setAutoDeleteReplies(false);
}

AuthClient::~AuthClient() = default;

bool AuthClient::isUsableBaseUrl(const QUrl& url) {
    // Hosts read lower-case, so the placeholder is matched without case.
    if (!url.isValid() || url.host().isEmpty() ||
        url.toString().contains(QLatin1String("YOUR_PROJECT"), Qt::CaseInsensitive)) {
        return false;
    }
    // Requests carry the key and tokens, so plain http is accepted only where the traffic stays on
    // this machine.
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

std::expected<QUrl, QString> AuthClient::signInAddress(const QString& provider, const QUrl& redirect) {
    // Each call overwrites the verifier of the one before, so only the newest address can be
    // exchanged. Saving comes first: no address is handed out without its verifier in the store.
    const QString verifier = makeCodeVerifier();
    if (auto saved = options_.storage->saveValue(verifier.toLatin1(), QString::fromLatin1(kCodeVerifierKey)); !saved) {
        return std::unexpected(saved.error());
    }
    QUrl url = options_.baseUrl;
    url.setPath(url.path() + QStringLiteral("/auth/v1/authorize"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("provider"), provider);
    query.addQueryItem(QStringLiteral("redirect_to"), redirect.toString(QUrl::FullyEncoded));
    // Only the hash travels in the address; the verifier itself is first sent by exchangeCode.
    query.addQueryItem(QStringLiteral("code_challenge"), codeChallengeS256(verifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("s256"));
    url.setQuery(query);
    return url;
}

QCoro::Task<AuthClient::Result> AuthClient::exchangeCode(QString code) {
    const QString verifierKey = QString::fromLatin1(kCodeVerifierKey);
    QPointer<AuthClient> self(this);
    auto reading = readOnPool(kCodeVerifierKey);
    const std::optional<QByteArray> verifier = co_await reading;
    if (!self) co_return std::unexpected(AuthClientError::transport(QNetworkReply::OperationCanceledError));
    // Nothing is stored before a sign-in starts or after one has completed, and a failed read
    // looks the same. No request is sent in these cases.
    if (!verifier || verifier->isEmpty()) co_return std::unexpected(AuthClientError::of(AuthClientError::Kind::verifierMissing));
    const Json body{{"auth_code", code.toStdString()}, {"code_verifier", verifier->toStdString()}};
    auto calling = call("POST", QStringLiteral("/auth/v1/token?grant_type=pkce"), QByteArray::fromStdString(body.dump()),
                        std::nullopt);
    const Reply reply = co_await calling;
    if (!self) co_return std::unexpected(AuthClientError::transport(QNetworkReply::OperationCanceledError));
    Result session = sessionFrom(reply);
    // A failed exchange leaves before the removal below, so the verifier stays in the store for
    // another attempt.
    if (!session) co_return session;
    options_.storage->removeValue(verifierKey);
    store(*session);
    // Emitted after store, so a listener that asks for the current session at once gets this one.
    // Only the local copy is used afterwards.
    emit authStateChanged(AuthChangeEvent::signedIn, *session);
    co_return session;
}

QFuture<std::optional<QByteArray>> AuthClient::readOnPool(const char* key) const {
    // The task holds its own share of the storage and a copy of the key, so the read can outlast
    // the client. The storage must cope with value running on a pool thread while the main thread
    // saves or removes.
    return runOnPool([storage = options_.storage, key = QString::fromLatin1(key)] { return storage->value(key); });
}

QCoro::Task<std::optional<AuthSession>> AuthClient::storedSession() {
    // A copy: QCoro moves from an lvalue it returns, and the member must stay.
    if (sessionKnown_) co_return std::optional<AuthSession>(session_);
    // Callers that come while the store is read share the one read.
    if (!sessionRead_) sessionRead_ = readOnPool(kSessionKey);
    // Each caller waits on its own copy of the future, since the first one to resume clears the
    // member.
    QFuture<std::optional<QByteArray>> reading = *sessionRead_;
    QPointer<AuthClient> self(this);
    const std::optional<QByteArray> stored = co_await reading;
    if (!self) co_return std::nullopt;
    sessionRead_.reset();
    // A session the client stored or removed meanwhile is newer than what was read.
    if (!sessionKnown_) {
        // A missing value and an unreadable one both count as no session. That result is
        // remembered too, so the store is not read again.
        session_ = stored ? AuthSession::fromStoredJson(*stored) : std::nullopt;
        sessionKnown_ = true;
    }
    co_return std::optional<AuthSession>(session_);
}

QCoro::Task<AuthClient::Result> AuthClient::currentSession() {
    auto reading = storedSession();
    const std::optional<AuthSession> session = co_await reading;
    // Also the result when the client was destroyed during the read, as storedSession then gives
    // nothing.
    if (!session) co_return std::unexpected(AuthClientError::of(AuthClientError::Kind::sessionMissing));
    const QDateTime now = Clock::shared()->now();
    // With a margin of 60, a token with 61 seconds left is returned as it is; one with 60 or
    // fewer, or already expired, is refreshed.
    if (secondsBetween(now, session->expiresAt) > kExpiryMarginSeconds) co_return *session;
    auto refreshing = refresh(session->refreshToken);
    co_return co_await refreshing;
}

QCoro::Task<AuthClient::Result> AuthClient::setSession(QString accessToken, QString refreshToken) {
    // The claim is only read here; the service decides in the user request below whether it
    // accepts the token.
    const std::optional<QDateTime> expiry = jwtExpiry(accessToken);
    QPointer<AuthClient> self(this);
    if (!expiry || secondsBetween(Clock::shared()->now(), *expiry) <= kExpiryMarginSeconds) {
        auto refreshing = refresh(refreshToken);
        Result refreshed = co_await refreshing;
        // runRefresh has already stored the session and emitted tokenRefreshed, so listeners see
        // that event before signedIn.
        if (refreshed && self) emit authStateChanged(AuthChangeEvent::signedIn, *refreshed);
        co_return refreshed;
    }
    auto calling = call("GET", QStringLiteral("/auth/v1/user"), {}, accessToken);
    const Reply reply = co_await calling;
    if (!self) co_return std::unexpected(AuthClientError::transport(QNetworkReply::OperationCanceledError));
    if (reply.error) co_return std::unexpected(*reply.error);
    // expiry has a value here, because the branch above returns when it is empty. A user answer
    // without an e-mail address still gives a session.
    const AuthSession session{accessToken, refreshToken, *expiry, emailOf(reply.json)};
    store(session);
    emit authStateChanged(AuthChangeEvent::signedIn, session);
    co_return session;
}

QCoro::Task<AuthClient::Result> AuthClient::refresh(QString refreshToken) {
    // Refresh tokens are single-use: concurrent callers share one refresh.
    if (!pendingRefresh_) {
        auto promise = std::make_shared<QPromise<Result>>();
        // The future is published before runRefresh is called, because a QCoro task starts running
        // at once and a caller arriving during it must find the refresh pending.
        pendingRefresh_ = promise->future();
        promise->start();
        QPointer<AuthClient> self(this);
        auto running = runRefresh(refreshToken);
        // The member is cleared before the result is delivered, so a waiter that refreshes again
        // starts a new request. The callback shares ownership of the promise, so waiters get their
        // result even if the client is gone.
        running.then([self, promise](Result result) {
            if (self) self->pendingRefresh_.reset();
            promise->addResult(std::move(result));
            promise->finish();
        });
    }
    QFuture<Result> shared = *pendingRefresh_;
    co_return co_await shared;
}

QCoro::Task<AuthClient::Result> AuthClient::runRefresh(QString refreshToken) {
    const Json body{{"refresh_token", refreshToken.toStdString()}};
    QPointer<AuthClient> self(this);
    auto calling = call("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                        QByteArray::fromStdString(body.dump()), std::nullopt);
    const Reply reply = co_await calling;
    if (!self) co_return std::unexpected(AuthClientError::transport(QNetworkReply::OperationCanceledError));
    // Other failures, such as a 503 or a time-out, fall through to sessionFrom, which returns the
    // error and leaves the session in place for a later attempt.
    if (reply.error && reply.error->kind == AuthClientError::Kind::httpStatus &&
        (reply.error->status == 400 || reply.error->status == 401)) {
        // The refresh token is spent or revoked: the session is over.
        forgetSession();
        emit authStateChanged(AuthChangeEvent::signedOut, std::nullopt);
        co_return std::unexpected(*reply.error);
    }
    Result session = sessionFrom(reply);
    if (!session) co_return session;
    // The old refresh token is spent by now, so the new pair must replace it before a listener can
    // ask for the session.
    store(*session);
    emit authStateChanged(AuthChangeEvent::tokenRefreshed, *session);
    co_return session;
}

QCoro::Task<AuthClient::Reply> AuthClient::call(QByteArray verb, QString path, QByteArray body,
                                                std::optional<QString> bearer) {
    QUrl url = options_.baseUrl;
    // setPath would encode a question mark as part of the path, so the query is split off:
    // "/auth/v1/token?grant_type=pkce" becomes the path "/auth/v1/token" and the query
    // "grant_type=pkce".
    const qsizetype queryStart = path.indexOf(u'?');
    url.setPath(url.path() + path.left(queryStart < 0 ? path.size() : queryStart));
    if (queryStart >= 0) url.setQuery(path.mid(queryStart + 1));

    QNetworkRequest request(url);
    request.setRawHeader("apikey", options_.anonKey.toUtf8());
    request.setRawHeader("Accept", "application/json");
    if (bearer) request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Qt counts the time without any bytes moving, so a slow but steady reply may take longer in
    // total.
    request.setTransferTimeout(options_.requestTimeoutMs);
    // A redirect is not followed, which keeps the key and bearer token from going to another
    // address. The 3xx status then fails the 2xx check below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!options_.additionalCaCertificates.isEmpty()) {
        // Starting from the default configuration keeps the system's certificates; the additional
        // ones extend them.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(options_.additionalCaCertificates);
        request.setSslConfiguration(ssl);
    }

    QNetworkReply* raw = network_.sendCustomRequest(request, verb, body);
    // Deletion is deferred because the coroutine can resume inside the reply's own finished
    // signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
    const ReplySizeLimit* sizeLimit = ReplySizeLimit::watch(raw);
    co_await raw;
    // Tested before the error code: the abort of an oversized reply would otherwise be taken for a
    // time-out below.
    if (sizeLimit->exceeded()) co_return Reply{AuthClientError::of(AuthClientError::Kind::replyTooLarge), {}};

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QNetworkReply::NetworkError error = reply->error();
    // The client never aborts a request itself: a cancelled one reached its transfer timeout,
    // which Qt reports as cancelled. A stalled service is a time-out, not the user's cancel.
    if (error == QNetworkReply::OperationCanceledError) {
        error = QNetworkReply::TimeoutError;
        // The connection the request stalled on stays in the manager's cache and would take the
        // next request too: the next one connects afresh.
        network_.clearConnectionCache();
    }
    // A 404 arrives with both a status and an error and goes on to the status check; a time-out
    // after the status line is still a transport failure.
    if (error != QNetworkReply::NoError && (!status.isValid() || isTransferError(error))) {
        co_return Reply{AuthClientError::transport(error), {}};
    }
    if (!status.isValid()) co_return Reply{AuthClientError::of(AuthClientError::Kind::invalidResponse), {}};
    const int code = status.toInt();
    if (code < 200 || code >= 300) {
        // Only the status is kept: the reply body may echo tokens.
        qCDebug(AppLog::auth()) << "Auth service answered" << code << "for" << url.path();
        co_return Reply{AuthClientError::httpStatus(code), {}};
    }
    const QByteArray bytes = reply->readAll();
    Json json = parseOutsideJson<Json>(bytes);
    // Valid JSON of any shape passes; sessionFrom and emailOf check for the members they need.
    if (json.is_discarded()) co_return Reply{AuthClientError::of(AuthClientError::Kind::invalidResponse), {}};
    co_return Reply{std::nullopt, std::move(json)};
}

AuthClient::Result AuthClient::sessionFrom(const Reply& reply) {
    if (reply.error) return std::unexpected(*reply.error);
    std::optional<AuthSession> session = sessionFromTokenReply(reply.json);
    if (!session) return std::unexpected(AuthClientError::of(AuthClientError::Kind::invalidResponse));
    return std::move(*session);
}

void AuthClient::forgetSession() {
    session_.reset();
    // Known and empty means signed out. A store read still under way then cannot bring the old
    // session back.
    sessionKnown_ = true;
    options_.storage->removeValue(QString::fromLatin1(kSessionKey));
}

void AuthClient::store(const AuthSession& session) {
    // Memory holds the newest session even when the store refuses it: the tokens are live.
    session_ = session;
    sessionKnown_ = true;
    // A failed save is only logged: this client goes on with the session in memory, but a later
    // client reads whatever the store holds.
    if (auto saved = options_.storage->saveValue(session.toStoredJson(), QString::fromLatin1(kSessionKey)); !saved) {
        qCWarning(AppLog::auth()) << "Could not store the session:" << saved.error();
    }
}

}  // namespace quorix
