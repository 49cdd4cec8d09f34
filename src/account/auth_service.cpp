/*
 * Keeps the session's shared ground: the backend client, the keychain copies of the token pair,
 * and the timer behind the clock waits of restore and sign-in. Token pairs are written by a
 * dedicated one-thread pool and read back through the general pool. An access token comes from the
 * live session first and from the keychain when that fails. Once the listener is started, client
 * events update the keychain and the signed-in state. Property changes pass through setState(),
 * which ends in one signal for all of them.
 */
#include "account/auth_service.h"

#include "account/quorix_auth_local_storage.h"
#include "platform/keychain/keychain_helper.h"
#include "platform/power/sleep_wake_monitor.h"

#include "core/app_log.h"
#include "core/app_settings.h"
#include "core/pool_task.h"
#include "core/settings_keys.h"
#include "core/strict_utf8.h"

#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace quorix {

namespace {

constexpr int kTickIntervalMs = 1000;

std::optional<QString> readText(const char* account) {
    const std::optional<QByteArray> bytes = KeychainHelper::read(QString::fromLatin1(account));
    if (!bytes) return std::nullopt;
    return strictUtf8(*bytes);
}

}  // namespace

AuthServiceEnvironment AuthServiceEnvironment::fromSettings() {
    AuthServiceEnvironment environment;
    environment.baseUrl = QUrl(AppSettings::read(SettingsKeys::supabaseURL));
    environment.anonKey = AppSettings::read(SettingsKeys::supabaseAnonKey);
    return environment;
}

AuthService& AuthService::shared() {
    // This instance is never deleted, so its destructor does not wait for pending token writes;
    // waitForTokenWrites() does that at quit.
    static AuthService* instance = new AuthService(AuthServiceEnvironment::fromSettings());
    return *instance;
}

AuthService::AuthService(AuthServiceEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    tokenWrites_.setMaxThreadCount(1);
    // A negative timeout keeps the idle writer thread instead of letting it expire.
    tokenWrites_.setExpiryTimeout(-1);
    tickTimer_.setInterval(kTickIntervalMs);
    connect(&tickTimer_, &QTimer::timeout, this, &AuthService::tick);
    listener_.setRequestHandler([this](const std::optional<QByteArray>& data, QTcpSocket* connection) {
        handleCallbackRequest(data, connection);
    });

    // Without a usable address client_ stays null, which is what the other methods test. The setup
    // above is done either way.
    if (!AuthClient::isUsableBaseUrl(environment_.baseUrl)) {
        qCInfo(AppLog::auth()).noquote() << QStringLiteral("Supabase not configured — skipping auth for POC");
        return;
    }
    client_ = new AuthClient({environment_.baseUrl, environment_.anonKey, std::make_shared<QuorixAuthLocalStorage>(),
                              environment_.additionalCaCertificates, environment_.requestTimeoutMs},
                             this);
}

// The reconnect loop is stopped before the waits end, so it finds its task cancelled. The last
// call blocks without limit until the queued token writes have run.
AuthService::~AuthService() {
    stopOfflineRecovery();
    waits_.cancelAll();
    tokenWrites_.waitForDone();
}

void AuthService::setWakeMonitor(SleepWakeMonitor* monitor) {
    wakeMonitor_ = monitor;
}

// Any live session error leads to the stored token, which is returned without an expiry check. The
// result is empty when the stored pair is incomplete, even if an access token is there.
QCoro::Task<std::optional<QString>> AuthService::accessToken() {
    if (client_) {
        QPointer<AuthService> self(this);
        auto current = client_->currentSession();
        const AuthClient::Result session = co_await current;
        if (session) co_return session->accessToken;
        qCDebug(AppLog::auth()).noquote()
            << QStringLiteral("Live session unavailable for token read: %1 — falling back to stored token")
                   .arg(restoreErrorSummary(session.error()));
    }
    auto loading = runOnPool([] { return loadStoredTokens(); });
    const std::optional<StoredSessionTokens> stored = co_await loading;
    if (!stored) co_return std::nullopt;
    co_return stored->accessToken;
}

void AuthService::saveTokens(const QString& accessToken, const QString& refreshToken) {
    // One writer thread in queue order: two sessions' pairs never interleave, and the pair that
    // was queued last is the one the keyring keeps.
    tokenWrites_.start([accessToken, refreshToken] {
        auto saved = KeychainHelper::save(accessToken, QString::fromLatin1(kAccessTokenAccount));
        // The refresh token is written only after the access token was stored, so the log names
        // the first failure.
        if (saved) saved = KeychainHelper::save(refreshToken, QString::fromLatin1(kRefreshTokenAccount));
        if (!saved) {
            qCCritical(AppLog::auth()).noquote()
                << QStringLiteral("Failed to store tokens in the keyring: %1").arg(saved.error().localizedDescription());
        }
    });
}

bool AuthService::waitForTokenWrites(int timeoutMs) {
    return tokenWrites_.waitForDone(timeoutMs);
}

QCoro::Task<bool> AuthService::hasStoredSession() {
    if (!client_) co_return false;
    // Keychain reads can block, so they run off the main thread. The client's own store is
    // consulted only when the pair is missing.
    auto reading = runOnPool([] {
        return loadStoredTokens().has_value() ||
               QuorixAuthLocalStorage().value(QString::fromLatin1(AuthClient::kSessionKey)).has_value();
    });
    co_return co_await reading;
}

std::optional<StoredSessionTokens> AuthService::loadStoredTokens() {
    const std::optional<QString> access = readText(kAccessTokenAccount);
    const std::optional<QString> refresh = readText(kRefreshTokenAccount);
    // Half a pair counts as none, since restoring a session takes both tokens: an access token
    // with an empty refresh token gives nothing.
    if (!access || !refresh || access->isEmpty() || refresh->isEmpty()) return std::nullopt;
    return StoredSessionTokens{*access, *refresh};
}

void AuthService::startAuthStateListener() {
    // Restore and sign-in both call this, and a second connection would handle each event twice.
    // The flag is not cleared again, so the connection is made once.
    if (!client_ || authStateListenerStarted_) return;
    authStateListenerStarted_ = true;
    connect(client_, &AuthClient::authStateChanged, this,
            [this](AuthChangeEvent event, const std::optional<AuthSession>& session) {
                switch (event) {
                case AuthChangeEvent::signedOut:
                    KeychainHelper::deleteItem(QString::fromLatin1(kAccessTokenAccount));
                    KeychainHelper::deleteItem(QString::fromLatin1(kRefreshTokenAccount));
                    setState([this] {
                        isAuthenticated_ = false;
                        userEmail_.reset();
                    });
                    break;
                case AuthChangeEvent::tokenRefreshed:
                    if (!session) break;
                    // The refreshed pair replaces the stored one, so that a later restore does not
                    // start from outdated tokens.
                    saveTokens(session->accessToken, session->refreshToken);
                    qCInfo(AppLog::auth()).noquote() << QStringLiteral("Token refreshed and stored in the keyring");
                    break;
                // Nothing to do, because the sign-in and restore paths save the tokens and set the
                // state themselves.
                case AuthChangeEvent::signedIn: break;
                }
            });
}

// A transport failure with network error 3 becomes "URLError.3".
QString AuthService::restoreErrorSummary(const AuthClientError& error) {
    if (error.kind == AuthClientError::Kind::transport) {
        return QStringLiteral("URLError.%1").arg(static_cast<int>(error.networkError));
    }
    return QStringLiteral("AuthClientError");
}

bool AuthService::isTransientNetworkError(const AuthClientError& error) {
    return error.isTransient();
}

void AuthService::tick() {
    waits_.tick();
    // Checked after the due waits have ended, so the timer stops with the last of them;
    // startWait() starts it again.
    if (waits_.isEmpty()) tickTimer_.stop();
}

void AuthService::scheduleTicks() {
    // Starting an active timer would begin its interval anew, and frequent new waits could then
    // hold back the ticks.
    if (!tickTimer_.isActive()) tickTimer_.start();
}

// The wait ends on the first tick after its time has passed, so it can run about a second over.
ClockWaits::Wait AuthService::startWait(double seconds) {
    ClockWaits::Wait wait = waits_.start(seconds);
    scheduleTicks();
    return wait;
}

// The whole change is applied before the signal, so a slot that reads several properties sees them
// in agreement.
void AuthService::setState(const std::function<void()>& change) {
    change();
    emit stateChanged();
}

}  // namespace quorix
