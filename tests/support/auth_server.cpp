/*
 * Plays the auth service for tests by routing each request on its method and path and keeping the
 * issued credentials in memory. The authorize call files a challenge under a new code, the token
 * call consumes that code or a refresh token and issues a session, and the user call looks up the
 * access token from it. A single counter numbers codes and tokens, so none repeats. The server
 * must be started before its mode is changed, because reopening the listener uses the port
 * recorded at start.
 */
#include "support/auth_server.h"

#include "core/clock.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QUrlQuery>

namespace quorix::test {

namespace {

using Json = nlohmann::ordered_json;

// Shared by the token parts and the PKCE check. Challenges are compared as text, so padding on one
// side would make a correct verifier fail.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

ScriptedReply grantError(int status, const char* error) {
    return ScriptedReply::json(Json{{"error", error}, {"error_description", "refused by the test server"}}, status);
}

QString pathOf(const QByteArray& target) {
    return QString::fromUtf8(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
}

QUrlQuery queryOf(const QByteArray& target) {
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QUrlQuery() : QUrlQuery(QString::fromUtf8(target.mid(mark + 1)));
}

// A missing member, a value that is not a string and a body that did not parse all come back as an
// empty string, so callers need only one check.
std::string field(const Json& body, const char* name) {
    return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : std::string();
}

}  // namespace

AuthTestServer::AuthTestServer(QString anonKey, QObject* parent) : QObject(parent), anonKey_(std::move(anonKey)) {
    server_.setResponder([this](const RecordedRequest& request) { return respond(request); });
}

bool AuthTestServer::start() {
    if (!server_.start()) return false;
    // Port and address are kept because refusing mode closes the listener; reopening on the same
    // port keeps the base URL held by a client valid.
    port_ = server_.serverPort();
    baseUrl_ = server_.baseUrl();
    return true;
}

void AuthTestServer::setMode(Mode mode) {
    // The isListening checks make setting the same mode twice harmless and let any mode follow any
    // other.
    if (mode == Mode::refusing && server_.isListening()) server_.close();
    if (mode != Mode::refusing && !server_.isListening()) server_.listen(QHostAddress::LocalHost, port_);
    // This also ends the silence when leaving stalled mode. Failing mode needs nothing here, as
    // answer() reads mode_ for each request.
    server_.setSilent(mode == Mode::stalled);
    mode_ = mode;
}

int AuthTestServer::callsTo(const QString& path) const {
    int count = 0;
    for (const RecordedRequest& request : server_.requests()) {
        // The query is dropped before comparing, so both grant types count as calls to
        // "/auth/v1/token".
        if (pathOf(request.path) == path) ++count;
    }
    return count;
}

std::pair<QString, QString> AuthTestServer::issueTokens() {
    // The access token below takes the next number: on a new server this pair is "refresh-1" and a
    // token whose "n" is 2.
    const QString refresh = QStringLiteral("refresh-%1").arg(++serial_);
    liveRefreshTokens_.insert(refresh);
    return {accessToken(Clock::shared()->now().addSecs(lifetimeSeconds_)), refresh};
}

QString AuthTestServer::accessToken(const QDateTime& expiresAt) {
    const Json header{{"alg", "HS256"}, {"typ", "JWT"}};
    // The counter in "n" keeps two tokens with the same expiry second distinct; without it they
    // would be the same text and share one table entry.
    const Json payload{{"sub", "user-1"}, {"exp", expiresAt.toSecsSinceEpoch()}, {"n", ++serial_}};
    const QByteArray token = QByteArray::fromStdString(header.dump()).toBase64(kBase64Url) + '.' +
                             QByteArray::fromStdString(payload.dump()).toBase64(kBase64Url) + ".signature";
    // The signature part is fixed text, so a token's validity is decided by this table and not by
    // its contents.
    liveAccessTokens_.insert(QString::fromLatin1(token), expiresAt);
    return QString::fromLatin1(token);
}

ScriptedReply AuthTestServer::session() {
    // Read once, so that the token's "exp" claim and the reply's "expires_at" agree even if the
    // clock moves in between.
    const QDateTime expiresAt = Clock::shared()->now().addSecs(lifetimeSeconds_);
    const QString refresh = QStringLiteral("refresh-%1").arg(++serial_);
    liveRefreshTokens_.insert(refresh);
    return ScriptedReply::json(Json{{"access_token", accessToken(expiresAt).toStdString()},
                                    {"token_type", "bearer"},
                                    {"expires_in", lifetimeSeconds_},
                                    {"expires_at", expiresAt.toSecsSinceEpoch()},
                                    {"refresh_token", refresh.toStdString()},
                                    {"user", Json{{"id", "user-1"}, {"email", email_.toStdString()}}}});
}

bool AuthTestServer::releaseHeldReply() {
    if (held_.isEmpty()) return false;
    // The reply leaves the queue before it is sent, so it is gone even when answerStalled()
    // returns false.
    return server_.answerStalled(held_.takeFirst());
}

ScriptedReply AuthTestServer::respond(const RecordedRequest& request) {
    // The answer is worked out before it is held back. A held refresh has therefore already spent
    // the old token and issued the new one, while the client still waits. Error replies to token
    // calls are held as well.
    ScriptedReply reply = answer(request);
    if (holdTokenReplies_ && pathOf(request.path) == QLatin1String("/auth/v1/token")) {
        held_.append(reply);
        return ScriptedReply::stalled();
    }
    return reply;
}

ScriptedReply AuthTestServer::answer(const RecordedRequest& request) {
    // Checked before the key, so in failing mode a call without a key also gets the configured
    // status.
    if (mode_ == Mode::failing) return grantError(failureStatus_, "unavailable");
    const QString path = pathOf(request.path);
    const QUrlQuery query = queryOf(request.path);
    // The authorize address is opened by the user's browser, which has no key; every API call has.
    const bool fromBrowser = path == QLatin1String("/auth/v1/authorize");
    // A missing header never equals the key, so it is refused like a wrong one.
    if (!fromBrowser && request.header("apikey") != anonKey_.toUtf8()) return grantError(401, "no_api_key");

    if (request.method == "GET" && path == QLatin1String("/auth/v1/authorize")) {
        if (query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("s256")) {
            return grantError(400, "bad_challenge_method");
        }
        const QString code = QStringLiteral("code-%1").arg(++serial_);
        challengesByCode_.insert(code, query.queryItemValue(QStringLiteral("code_challenge")));
        QUrl redirect(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
        // Starting from the redirect's own query keeps the parameters it already carries; the code
        // is added after them.
        QUrlQuery redirectQuery(redirect);
        redirectQuery.addQueryItem(QStringLiteral("code"), code);
        redirect.setQuery(redirectQuery);
        ScriptedReply reply = ScriptedReply::raw(302, {});
        reply.headers.append({"Location", redirect.toEncoded()});
        return reply;
    }
    if (request.method == "POST" && path == QLatin1String("/auth/v1/token")) {
        // With exceptions turned off, a malformed body becomes a discarded value; field() then
        // returns empty strings and the call ends in a 400 reply.
        const Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
        const QString grant = query.queryItemValue(QStringLiteral("grant_type"));
        if (grant == QLatin1String("pkce")) {
            const QString code = QString::fromStdString(field(body, "auth_code"));
            const QByteArray verifier = QByteArray::fromStdString(field(body, "code_verifier"));
            // take() removes the code whether or not the verifier matches, so each code allows one
            // attempt.
            const QString challenge = challengesByCode_.take(code);
            const QString expected = QString::fromLatin1(
                QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url));
            // The base64url SHA-256 of the verifier must equal the stored challenge. An unknown or
            // used code has no challenge, and an empty verifier is refused even if its hash would
            // match.
            if (challenge.isEmpty() || verifier.isEmpty() || challenge != expected) {
                return grantError(400, "invalid_grant");
            }
            return session();
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString refresh = QString::fromStdString(field(body, "refresh_token"));
            // remove() tests and spends the token in one step, so using it a second time gets
            // "invalid_grant".
            if (!liveRefreshTokens_.remove(refresh)) return grantError(400, "invalid_grant");
            return session();
        }
        return grantError(400, "unsupported_grant_type");
    }
    if (request.method == "GET" && path == QLatin1String("/auth/v1/user")) {
        // An absent header becomes an empty value and fails the prefix test; mid(7) skips "Bearer
        // " with its space.
        const QByteArray authorization = request.header("authorization").value_or(QByteArray());
        if (!authorization.startsWith("Bearer ") || !accessTokenIsLive(QString::fromLatin1(authorization.mid(7)))) {
            return grantError(401, "bad_jwt");
        }
        return ScriptedReply::json(Json{{"id", "user-1"}, {"email", email_.toStdString()}});
    }
    return grantError(404, "not_found");
}

bool AuthTestServer::accessTokenIsLive(const QString& token) const {
    const auto found = liveAccessTokens_.constFind(token);
    // A token that expires exactly now is no longer live. Expired entries stay in the table, and
    // revoking refresh tokens leaves access tokens valid until their time runs out.
    return found != liveAccessTokens_.constEnd() && *found > Clock::shared()->now();
}

}  // namespace quorix::test
