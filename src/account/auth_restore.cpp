// Launch restore of the backend session and its offline reconnection.
#include "account/auth_service.h"

#include "platform/power/sleep_wake_monitor.h"

#include "core/app_log.h"
#include "core/app_notifications.h"
#include "core/error_reporter.h"
#include "core/pool_task.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace quorix {

namespace {

constexpr double kRetryWaitSeconds = 2;
constexpr double kFirstReconnectWaitSeconds = 5;
constexpr double kLongestReconnectWaitSeconds = 300;

void breadcrumb(BreadcrumbLevel level, const QString& message) {
    addBreadcrumb(level, QStringLiteral("auth"), message);
}

}  // namespace

// The running reconnect loop. A restart asks for an immediate attempt with the waits starting
// again at 5 s; a stop ends the loop at its next step.
struct AuthService::ReconnectTask {
    bool cancelled = false;
    bool restartRequested = false;
    std::optional<quint64> waitId;
};

// Makes up to two attempts, each asking the client for its live session and then trying the stored
// pair if one was read. A success leaves through applyRestoredSession(); otherwise the last live
// error decides between offlineWithTokens and signedOut.
QCoro::Task<> AuthService::restoreSession() {
    if (!client_) {
        setState([this] { restoreOutcome_ = SessionRestoreOutcome::signedOut; });
        co_return;
    }
    // The service can be destroyed during a co_await, so its members are used afterwards only when
    // this pointer still holds.
    QPointer<AuthService> self(this);
    auto loading = runOnPool([] { return loadStoredTokens(); });
    const std::optional<StoredSessionTokens> stored = co_await loading;
    if (!self) co_return;

    bool retried = false;
    std::optional<AuthClientError> failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto current = client_->currentSession();
        const AuthClient::Result session = co_await current;
        if (!self) co_return;
        if (session) {
            applyRestoredSession(*session);
            co_return;
        }
        // The live session's error is the one kept. An error from the token fallback is only
        // logged and has no say in the retry or the final outcome.
        failure = session.error();
        if (stored) {
            auto fallback = restoreFromStoredTokens(*stored, *failure);
            const bool restored = co_await fallback;
            if (!self) co_return;
            if (restored) co_return;
        }
        // Only a transient error on the first attempt earns a second one; with any other error a
        // retry is pointless.
        if (attempt == 1 || !isTransientNetworkError(*failure)) break;
        qCInfo(AppLog::auth()).noquote() << QStringLiteral("Session restore failed (retryable): %1 — retrying in 2s")
                                                .arg(restoreErrorSummary(*failure));
        // The reconnect task never learns the id of this wait, so a stop or restart request does
        // not shorten it and is noticed once restoreSession() has returned.
        const ClockWaits::Wait wait = startWait(kRetryWaitSeconds);
        QFuture<bool> waited = wait.ended;
        co_await waited;
        if (!self) co_return;
        retried = true;
    }

    // An error is present here, because the loop can be left without returning only after an
    // attempt has stored one.
    logRestoreFailure(*failure, retried);
    // Both conditions are needed: a timed-out request with a stored pair gives offlineWithTokens,
    // the same timeout without a pair gives signedOut. The offline case leaves isAuthenticated_
    // and userEmail_ as they were.
    const bool offline = isTransientNetworkError(*failure) && stored.has_value();
    setState([&] {
        restoreOutcome_ = offline ? SessionRestoreOutcome::offlineWithTokens : SessionRestoreOutcome::signedOut;
        isOfflineAuthPending_ = offline;
        if (!offline) {
            isAuthenticated_ = false;
            userEmail_.reset();
        }
    });
}

// The arguments are taken by value because the coroutine still reads liveError after it has been
// suspended. False also covers a service that is gone, so the caller checks its own pointer before
// using the result.
QCoro::Task<bool> AuthService::restoreFromStoredTokens(StoredSessionTokens tokens, AuthClientError liveError) {
    QPointer<AuthService> self(this);
    auto setting = client_->setSession(tokens.accessToken, tokens.refreshToken);
    const AuthClient::Result session = co_await setting;
    if (!self) co_return false;
    if (session) {
        applyRestoredSession(*session);
        qCInfo(AppLog::auth()).noquote()
            << QStringLiteral("Session restored from stored tokens after %1").arg(restoreErrorSummary(liveError));
        breadcrumb(BreadcrumbLevel::info, QStringLiteral("auth.restore token fallback success"));
        co_return true;
    }
    const QString summary = restoreErrorSummary(session.error());
    qCCritical(AppLog::auth()).noquote() << QStringLiteral("Stored-token session restore failed after %1: %2 — %3")
                                                .arg(restoreErrorSummary(liveError), summary, session.error().description());
    breadcrumb(BreadcrumbLevel::warning, QStringLiteral("auth.restore token fallback failed: ") + summary);
    co_return false;
}

// Common end of both ways to restore, by live session or by stored tokens.
void AuthService::applyRestoredSession(const AuthSession& session) {
    saveTokens(session.accessToken, session.refreshToken);
    setState([&] {
        isAuthenticated_ = true;
        userEmail_ = session.userEmail;
        restoreOutcome_ = SessionRestoreOutcome::restored;
        isOfflineAuthPending_ = false;
    });
    // When the reconnect loop started this restore, the call marks the loop's task as cancelled,
    // and the loop returns as soon as restoreSession() hands control back.
    stopOfflineRecovery();
    qCInfo(AppLog::auth()).noquote() << QStringLiteral("Session restored");
    breadcrumb(BreadcrumbLevel::info, QStringLiteral("auth.restore success"));
    startAuthStateListener();
}

void AuthService::logRestoreFailure(const AuthClientError& error, bool retried) {
    const QString summary = restoreErrorSummary(error);
    qCCritical(AppLog::auth()).noquote() << QStringLiteral("Session restore failed (retried=%1): %2 — %3")
                                                .arg(retried ? QStringLiteral("true") : QStringLiteral("false"), summary,
                                                     error.description());
    breadcrumb(BreadcrumbLevel::warning, QStringLiteral("auth.restore failed: ") + summary);
}

void AuthService::startOfflineRecovery() {
    // A held task means recovery is already under way, and a second loop would make competing
    // attempts.
    if (reconnect_) return;
    qCInfo(AppLog::auth()).noquote()
        << QStringLiteral("Offline auth recovery started — recording continues, reconnecting in background");
    breadcrumb(BreadcrumbLevel::info, QStringLiteral("auth offline recovery started"));

    pathMonitor_ = environment_.makeReachability ? environment_.makeReachability() : nullptr;
    if (pathMonitor_) {
        connect(pathMonitor_.get(), &NetworkReachability::satisfied, this, &AuthService::restartReconnectLoop,
                Qt::QueuedConnection);
    }
    if (wakeMonitor_) {
        authWakeObserver_ = connect(wakeMonitor_, &SleepWakeMonitor::didWake, this, &AuthService::restartReconnectLoop,
                                    Qt::QueuedConnection);
    }
    // The task is stored before the loop starts because the coroutine runs at once up to its first
    // suspension. Without a client it even finishes inside this call, and stopOfflineRecovery()
    // must find the task to clear.
    reconnect_ = std::make_shared<ReconnectTask>();
    runReconnectLoop(reconnect_);
}

// The flag serves a loop that is in the middle of an attempt, the cancelled wait one that is
// sleeping. Outside a pending offline state the request is ignored.
void AuthService::restartReconnectLoop() {
    if (!isOfflineAuthPending_ || !reconnect_) return;
    reconnect_->restartRequested = true;
    if (reconnect_->waitId) waits_.cancel(*reconnect_->waitId);
}

void AuthService::stopOfflineRecovery() {
    if (reconnect_) {
        // The flag is set before the wait is cancelled, so the woken loop sees it. The loop holds
        // its own reference, which keeps the task alive after the reset below.
        reconnect_->cancelled = true;
        if (reconnect_->waitId) waits_.cancel(*reconnect_->waitId);
        reconnect_.reset();
    }
    pathMonitor_.reset();
    if (authWakeObserver_) {
        disconnect(authWakeObserver_);
        authWakeObserver_ = {};
    }
}

// Repeats restoreSession() with growing waits until it succeeds, is stopped or ends signedOut.
// Failures in a row give waits of 5, 10, 20, 40, 80 and 160 s; the seventh would be 320 s and is
// held at 300.
QCoro::Task<> AuthService::runReconnectLoop(std::shared_ptr<ReconnectTask> task) {
    QPointer<AuthService> self(this);
    int failures = 0;
    while (self && !task->cancelled) {
        // Cleared before the attempt, so that a request seen afterwards must have come in while it
        // ran.
        task->restartRequested = false;
        auto restoring = restoreSession();
        co_await restoring;
        if (!self || task->cancelled) co_return;
        if (isAuthenticated_) co_return;
        // A failure that does not count as offline ends the recovery and asks the user to sign in.
        if (restoreOutcome_ == SessionRestoreOutcome::signedOut) {
            stopOfflineRecovery();
            AppNotifications::shared().postSignInRequired();
            co_return;
        }
        if (task->restartRequested) {
            // A wake or a usable network arrived during the attempt: try again at once.
            failures = 0;
            continue;
        }
        const double seconds =
            std::min(kLongestReconnectWaitSeconds, kFirstReconnectWaitSeconds * std::pow(2.0, failures));
        const ClockWaits::Wait wait = startWait(seconds);
        // The id is published before suspending; without it a restart or stop could not cut the
        // wait short.
        task->waitId = wait.id;
        QFuture<bool> waited = wait.ended;
        co_await waited;
        if (!self) co_return;
        task->waitId.reset();
        // The cap keeps the exponent small; the wait has already reached its limit at 6.
        failures = std::min(failures + 1, 16);
        // This undoes the increment after a requested wake-up, so if the next attempt fails too,
        // the wait is 5 s again.
        if (task->restartRequested) failures = 0;
    }
}

}  // namespace quorix
