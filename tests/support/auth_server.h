#pragma once

#include "support/provider_server.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <utility>

namespace quorix::test {

// A loopback HTTPS peer speaking the backend auth service's "/auth/v1" API:
// - GET authorize: 302 to "redirect_to" with a fresh code bound to the S256 challenge;
// - POST token?grant_type=pkce: the code and its verifier give a session;
// - POST token?grant_type=refresh_token: a live refresh token gives a new session and is spent
//   (rotation); a spent or unknown one gets 400 "invalid_grant";
// - GET user: the e-mail of a live bearer token, else 401.
// Every API call must carry the anonymous key as "apikey" (else 401); the browser's authorize
// request needs none. Expiry times come from
// quorix::Clock::shared(), so a ManualClock in the test drives them.
class AuthTestServer : public QObject {
    Q_OBJECT

public:
    enum class Mode {
        up,        // answers
        refusing,  // the listener is closed: connections are refused
        failing,   // answers every call with failureStatus()
        stalled,   // accepts connections and never answers (a captive portal, a stalled proxy)
    };

    explicit AuthTestServer(QString anonKey, QObject* parent = nullptr);

    bool start();
    QString errorText() const { return server_.errorText(); }
    QUrl baseUrl() const { return baseUrl_; }
    QList<QSslCertificate> caCertificates() const { return server_.caCertificates(); }

    void setMode(Mode mode);
    void setFailureStatus(int status) { failureStatus_ = status; }
    void setEmail(const QString& email) { email_ = email; }
    // Lifetime of the access tokens issued from now on.
    void setAccessTokenLifetime(qint64 seconds) { lifetimeSeconds_ = seconds; }

    // While holding, answers to token calls are kept back until releaseHeldReply().
    void setHoldTokenReplies(bool hold) { holdTokenReplies_ = hold; }
    // Sends the oldest held answer; false when none is held.
    bool releaseHeldReply();
    int heldReplies() const { return static_cast<int>(held_.size()); }

    // A live session as if issued earlier: its access token and refresh token.
    std::pair<QString, QString> issueTokens();
    // Spends every refresh token (as a sign-out elsewhere would).
    void revokeRefreshTokens() { liveRefreshTokens_.clear(); }
    bool refreshTokenIsLive(const QString& token) const { return liveRefreshTokens_.contains(token); }
    // An access token this server issued that has not run out: what the backend checks a user's
    // calls against.
    bool accessTokenIsLive(const QString& token) const;

    const QList<RecordedRequest>& requests() const { return server_.requests(); }
    // Connections taken while stalled.
    int stalledConnections() const { return server_.silentConnections(); }
    // How many calls reached the given path (without its query).
    int callsTo(const QString& path) const;

private:
    ScriptedReply respond(const RecordedRequest& request);
    ScriptedReply answer(const RecordedRequest& request);
    ScriptedReply session();
    QString accessToken(const QDateTime& expiresAt);

    ProviderTestServer server_;
    QString anonKey_;
    QUrl baseUrl_;
    quint16 port_ = 0;
    Mode mode_ = Mode::up;
    int failureStatus_ = 503;
    QString email_ = QStringLiteral("ada@example.com");
    qint64 lifetimeSeconds_ = 3600;
    int serial_ = 0;
    bool holdTokenReplies_ = false;
    QList<ScriptedReply> held_;
    QHash<QString, QString> challengesByCode_;
    QSet<QString> liveRefreshTokens_;
    QHash<QString, QDateTime> liveAccessTokens_;
};

}  // namespace quorix::test
