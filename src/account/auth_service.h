#pragma once

#include "account/auth_error.h"
#include "account/clock_waits.h"
#include "account/network_reachability.h"
#include "account/session_restore_outcome.h"
#include "platform/auth_client/auth_client.h"
#include "platform/oauth_loopback/loopback_listener.h"
#include "platform/oauth_loopback/oauth_continuation_gate.h"

#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class SleepWakeMonitor;

// The two tokens of a session as kept in the keychain; only a complete, non-empty pair exists.
struct StoredSessionTokens {
    QString accessToken;
    QString refreshToken;

    friend bool operator==(const StoredSessionTokens&, const StoredSessionTokens&) = default;
};

// What the session service is made with.
struct AuthServiceEnvironment {
    QUrl baseUrl;       // the backend; empty, invalid or the "YOUR_PROJECT" placeholder: not configured
    QString anonKey;    // the backend's anonymous key
    QList<QSslCertificate> additionalCaCertificates;
    // A request that transfers nothing for this long fails as timed out (transient).
    int requestTimeoutMs = AuthClientOptions{}.requestTimeoutMs;
    // The reachability seam; called when offline reconnection starts.
    std::function<std::unique_ptr<NetworkReachability>()> makeReachability = makeSystemNetworkReachability;
    // The program that opens the sign-in page in the browser; empty: the desktop's (xdg-open).
    QString browserOpener;

    // The base address and key from the settings.
    static AuthServiceEnvironment fromSettings();
};

// The user's session with the hosted backend: whether a session is in hand, the access token for
// the calendar proxy, the keychain copies of the token pair ("supabase_access_token",
// "supabase_refresh_token"), the launch restore with offline reconnection and the interactive
// sign-in through a loopback redirect. Without a configured backend there is no client: sign-in
// says "Supabase not configured", restore ends signedOut and accessToken() reads the keychain.
// Main thread only; keychain writes of the token pair run in order on one background thread.
class AuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY stateChanged)
    Q_PROPERTY(bool isOfflineAuthPending READ isOfflineAuthPending NOTIFY stateChanged)
    Q_PROPERTY(bool isWaitingForBrowser READ isWaitingForBrowser NOTIFY stateChanged)
    Q_PROPERTY(QString addressToCopy READ addressToCopyText NOTIFY stateChanged)

public:
    static constexpr const char* kAccessTokenAccount = "supabase_access_token";
    static constexpr const char* kRefreshTokenAccount = "supabase_refresh_token";

    // The process-wide instance, made from the settings on first use.
    static AuthService& shared();

    explicit AuthService(AuthServiceEnvironment environment, QObject* parent = nullptr);
    ~AuthService() override;

    bool isConfigured() const { return client_ != nullptr; }
    bool isAuthenticated() const { return isAuthenticated_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    const std::optional<QString>& userEmail() const { return userEmail_; }
    QString userEmailText() const { return userEmail_.value_or(QString()); }
    SessionRestoreOutcome restoreOutcome() const { return restoreOutcome_; }
    bool isOfflineAuthPending() const { return isOfflineAuthPending_; }
    bool isSigningIn() const { return signInRunning_; }
    // The browser page is open and the sign-in waits for its redirect.
    bool isWaitingForBrowser() const { return isWaitingForBrowser_; }
    // When no browser could be opened: the sign-in page's address, for the user to open by hand
    // while the sign-in keeps waiting for its redirect.
    const std::optional<QString>& addressToCopy() const { return addressToCopy_; }
    QString addressToCopyText() const { return addressToCopy_.value_or(QString()); }
    quint16 boundPort() const { return listener_.port(); }

    // The wake source of offline reconnection (not owned; may be null).
    void setWakeMonitor(SleepWakeMonitor* monitor);

    // Session and tokens.
    QCoro::Task<std::optional<QString>> accessToken();
    // Queues the pair's keychain write; writes run one after another in the order queued.
    void saveTokens(const QString& accessToken, const QString& refreshToken);
    // Waits until every queued token write has run, at most `timeoutMs` (-1: no limit); false
    // when one was still running (quit and tests).
    bool waitForTokenWrites(int timeoutMs = -1);
    static std::optional<StoredSessionTokens> loadStoredTokens();
    // Whether an earlier sign-in left a session on this computer (the client's stored session or
    // the keychain pair); read on the thread pool. Without a configured backend: false.
    QCoro::Task<bool> hasStoredSession();
    void startAuthStateListener();
    // Short form of a client error for logs: "URLError." and the network error number for a
    // transport failure, otherwise the error type's name. Never a message.
    static QString restoreErrorSummary(const AuthClientError& error);

    // Launch restore and offline reconnection.
    QCoro::Task<> restoreSession();
    void startOfflineRecovery();
    void stopOfflineRecovery();
    void restartReconnectLoop();
    static bool isTransientNetworkError(const AuthClientError& error);
    bool isReconnecting() const { return reconnect_ != nullptr; }

    // Interactive sign-in. While one waits for the browser, a second call starts it over (a new
    // listener, verifier and browser page; the first call ends quietly); while the code is being
    // exchanged, a second call returns at once. When the browser opener fails (it cannot be
    // started or exits with a failure), the error message says no browser could be opened and
    // addressToCopy() gives the page's address; the sign-in keeps waiting for the redirect.
    QCoro::Task<> signIn();
    // Ends a sign-in that waits for the browser ("Sign-in was cancelled").
    void cancelSignIn();

    // Ends the clock waits that are due (the sign-in limit, the retry and reconnect waits). A
    // QTimer calls it every second while a wait runs.
    void tick();
    // Seconds left of the nearest clock wait, or nothing.
    std::optional<double> secondsToNextWake() const { return waits_.secondsToNearest(); }

signals:
    void stateChanged();

private:
    struct ReconnectTask;
    using Gate = OAuthContinuationGate<AuthError>;

    // Restore steps.
    QCoro::Task<bool> restoreFromStoredTokens(StoredSessionTokens tokens, AuthClientError liveError);
    void applyRestoredSession(const AuthSession& session);
    void logRestoreFailure(const AuthClientError& error, bool retried);
    QCoro::Task<> runReconnectLoop(std::shared_ptr<ReconnectTask> task);
    // A clock wait: true when its time has passed, false when cancelled.
    ClockWaits::Wait startWait(double seconds);

    // Sign-in steps.
    QCoro::Task<std::expected<QString, AuthError>> waitForCode();
    std::expected<void, QString> startLoopbackListener();
    void handleCallbackRequest(const std::optional<QByteArray>& data, QTcpSocket* connection);
    bool failPendingWait();
    void stopListener();
    void signInFailed(const QString& description, const ReportableError& report);

    void setState(const std::function<void()>& change);
    void scheduleTicks();

    AuthServiceEnvironment environment_;
    bool isAuthenticated_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> userEmail_;
    SessionRestoreOutcome restoreOutcome_ = SessionRestoreOutcome::unknown;
    bool isOfflineAuthPending_ = false;

    AuthClient* client_ = nullptr;
    LoopbackListener listener_;
    Gate continuationGate_;
    bool signInRunning_ = false;
    bool isWaitingForBrowser_ = false;
    std::optional<QString> addressToCopy_;
    quint64 signInAttempt_ = 0;
    bool authStateListenerStarted_ = false;

    std::unique_ptr<NetworkReachability> pathMonitor_;
    std::shared_ptr<ReconnectTask> reconnect_;
    QPointer<SleepWakeMonitor> wakeMonitor_;
    QMetaObject::Connection authWakeObserver_;

    ClockWaits waits_;
    QTimer tickTimer_;
    QThreadPool tokenWrites_;
};

}  // namespace quorix
