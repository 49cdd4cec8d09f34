#pragma once

#include "platform/auth_client/auth_client_error.h"
#include "platform/auth_client/auth_local_storage.h"
#include "platform/auth_client/auth_session.h"

#include <QFuture>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <memory>
#include <optional>

namespace quorix {

// How the client is made: the backend's base address and anonymous key (sent as "apikey" on
// every call) and the store for its session and code verifier.
struct AuthClientOptions {
    QUrl baseUrl;
    QString anonKey;
    std::shared_ptr<AuthLocalStorage> storage;
    QList<QSslCertificate> additionalCaCertificates;  // trusted besides the system's (test servers)
    int requestTimeoutMs = 30000;
};

// The changes of the signed-in state the client reports.
enum class AuthChangeEvent { signedIn, tokenRefreshed, signedOut };

// A client of the backend's auth service (its "/auth/v1" API) using the PKCE flow: the sign-in
// address carries an S256 challenge whose verifier waits in the store until the code exchange;
// the session lives in the store under "supabase.auth.token" and is refreshed (the service
// rotates refresh tokens) when its access token has expired, one refresh at a time. A refresh
// the service refuses with 400 or 401 ends the session: the stored session is removed and
// signedOut is reported. The store may be slow (a keyring): it is read on the thread pool, the
// session once per client and then kept in memory with every change the client makes. Main
// thread only.
class AuthClient : public QObject {
    Q_OBJECT

public:
    using Result = std::expected<AuthSession, AuthClientError>;

    static constexpr const char* kSessionKey = "supabase.auth.token";
    static constexpr const char* kCodeVerifierKey = "supabase.auth.token-code-verifier";

    explicit AuthClient(AuthClientOptions options, QObject* parent = nullptr);
    ~AuthClient() override;

    // Whether an address can serve as the base: https, or http to a loopback host, and not the
    // "YOUR_PROJECT" placeholder.
    static bool isUsableBaseUrl(const QUrl& url);

    // The provider's authorize address with a fresh PKCE challenge and the redirect; the
    // verifier is saved in the store (a failed save is an error: the exchange would need it).
    std::expected<QUrl, QString> signInAddress(const QString& provider, const QUrl& redirect);
    // Exchanges the redirect's code for a session, stores it and reports signedIn.
    QCoro::Task<Result> exchangeCode(QString code);
    // The stored session, refreshed first when its access token has expired (per Clock::shared()).
    QCoro::Task<Result> currentSession();
    // The session the two tokens describe: the user of a live access token, else a refresh.
    // Stores it and reports signedIn.
    QCoro::Task<Result> setSession(QString accessToken, QString refreshToken);

signals:
    void authStateChanged(AuthChangeEvent event, std::optional<AuthSession> session);

private:
    struct Reply;

    QCoro::Task<Reply> call(QByteArray verb, QString path, QByteArray body, std::optional<QString> bearer);
    QCoro::Task<Result> refresh(QString refreshToken);
    QCoro::Task<Result> runRefresh(QString refreshToken);
    Result sessionFrom(const Reply& reply);
    void store(const AuthSession& session);
    void forgetSession();
    // The stored session: read from the store on the pool the first time, then from memory.
    QCoro::Task<std::optional<AuthSession>> storedSession();
    QFuture<std::optional<QByteArray>> readOnPool(const char* key) const;

    AuthClientOptions options_;
    QNetworkAccessManager network_;
    std::optional<QFuture<Result>> pendingRefresh_;
    bool sessionKnown_ = false;  // session_ holds what the store holds
    std::optional<AuthSession> session_;
    std::optional<QFuture<std::optional<QByteArray>>> sessionRead_;
};

}  // namespace quorix
