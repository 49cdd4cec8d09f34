// Interactive sign-in through a loopback redirect.
#include "account/auth_service.h"

#include "account/sign_in_pages.h"
#include "platform/oauth_loopback/loopback_reply.h"
#include "platform/oauth_loopback/loopback_request.h"
#include "platform/oauth_loopback/settle_once.h"
#include "platform/workspace/desktop_opener.h"

#include "core/app_log.h"
#include "core/error_reporter.h"

#include <QFuture>
#include <QGuiApplication>
#include <QWindow>

#include <qcoro/qcorofuture.h>

namespace quorix {

namespace {

// This is the five minutes named in the timeout message of waitForCode(); the two must change
// together.
constexpr double kRedirectWaitSeconds = 300;

const QString kBrowserNotOpened =
    QStringLiteral("No web browser could be opened. To sign in, copy this address into your web browser:");

// The port differs between attempts, so the address can be built only once the listener is bound.
QUrl redirectAddress(quint16 port) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/auth/callback").arg(port));
}

void bringApplicationToFront() {
    // A process without a GUI application object has no windows to raise.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) window->requestActivate();
    }
}

}  // namespace

// Runs listener, browser page, redirect code, code exchange and token save in that order.
// signInRunning_ is true from start to finish, and each ending clears it except that of a replaced
// attempt, whose successor owns it.
QCoro::Task<> AuthService::signIn() {
    // While the redirect's code is exchanged a press changes nothing; while the browser is awaited
    // a press starts over (a closed tab, a browser that never came up): the earlier attempt ends
    // quietly, and a new listener, verifier and browser page take its place.
    if (signInRunning_ && !isWaitingForBrowser_) co_return;
    if (!client_) {
        setState([this] { errorMessage_ = QStringLiteral("Supabase not configured"); });
        co_return;
    }
    // The number is raised before the older wait is failed. When that attempt resumes it finds a
    // number other than its own and returns without touching the listener or the state.
    const quint64 attempt = ++signInAttempt_;
    if (signInRunning_) {
        qCInfo(AppLog::auth()) << "Sign-in started again";
        failPendingWait();
    }
    signInRunning_ = true;
    setState([this] {
        errorMessage_.reset();
        isWaitingForBrowser_ = false;
        addressToCopy_.reset();
    });
    QPointer<AuthService> self(this);

    // The listener comes first because the sign-in address has to carry its port.
    if (auto listening = startLoopbackListener(); !listening) {
        signInFailed(listening.error(), {QStringLiteral("LoopbackListener"), 1, listening.error()});
        co_return;
    }
    const auto address = client_->signInAddress(QStringLiteral("google"), redirectAddress(listener_.port()));
    if (!address) {
        signInFailed(address.error(), {QStringLiteral("AuthLocalStorage"), 1, address.error()});
        co_return;
    }
    setState([this] { isWaitingForBrowser_ = true; });
    // The opener's exit status tells whether a browser came up; until it fails the page is taken
    // to be open. When it fails the redirect is still awaited: the user may open the page by hand.
    const QString opener =
        environment_.browserOpener.isEmpty() ? desktopOpenerProgram() : environment_.browserOpener;
    openWithDesktopOpener(opener, *address, this, [this, attempt, page = address->toString(QUrl::FullyEncoded)](
                                                      const QString& why) {
        // The opener may report late, after the redirect has arrived or a newer attempt has begun.
        // Such a report must not put an error over the current state.
        if (attempt != signInAttempt_ || !isWaitingForBrowser_) return;
        qCWarning(AppLog::auth()).noquote() << QStringLiteral("No web browser could be opened: %1").arg(why);
        reportError({QStringLiteral("BrowserOpener"), 1, why}, QStringLiteral("auth.signin"));
        setState([&] {
            errorMessage_ = kBrowserNotOpened;
            addressToCopy_ = page;
        });
    });

    auto waiting = waitForCode();
    const std::expected<QString, AuthError> code = co_await waiting;
    // A newer attempt took over: it owns the listener and the state now.
    if (!self || attempt != signInAttempt_) co_return;
    // Leaving the waiting state before the exchange closes the door to interruptions: from here a
    // second signIn() returns at once and cancelSignIn() does nothing. It also removes a message
    // about a browser that could not be opened.
    setState([this] {
        isWaitingForBrowser_ = false;
        addressToCopy_.reset();
        errorMessage_.reset();
    });
    if (!code) {
        // A cancellation is shown to the user but, unlike the other failures, is not logged or
        // reported as an error.
        if (code.error().kind == AuthError::Kind::taskCancelled) {
            setState([this] { errorMessage_ = AuthError::taskCancelled().description(); });
            stopListener();
            signInRunning_ = false;
        } else {
            signInFailed(code.error().description(), code.error().reportable());
        }
        co_return;
    }

    auto exchanging = client_->exchangeCode(*code);
    const AuthClient::Result session = co_await exchanging;
    // The attempt number needs no second check, since no new attempt can start while the code is
    // being exchanged.
    if (!self) co_return;
    if (!session) {
        const AuthClientError& error = session.error();
        signInFailed(error.description(),
                     {QStringLiteral("AuthClientError"), static_cast<qint64>(error.kind), error.description()});
        co_return;
    }

    saveTokens(session->accessToken, session->refreshToken);
    setState([&] {
        isAuthenticated_ = true;
        userEmail_ = session->userEmail;
    });
    qCInfo(AppLog::auth()).noquote()
        << QStringLiteral("Sign-in successful: %1").arg(AppLog::privateValue(userEmail_.value_or(QStringLiteral("unknown"))));
    addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("auth"), QStringLiteral("auth.signin success"));
    startAuthStateListener();
    bringApplicationToFront();
    stopListener();
    // Cleared last, so that a slot which answers stateChanged() by calling signIn() still finds
    // this attempt running and gets no second one.
    signInRunning_ = false;
}

// This only settles the wait. The resumed signIn() then sets the message, closes the listener and
// clears the running flag.
void AuthService::cancelSignIn() {
    if (isWaitingForBrowser_) failPendingWait();
}

// Common ending for failures at any step: it shows the text, logs and reports the error, closes
// the port and lets the next attempt begin.
void AuthService::signInFailed(const QString& description, const ReportableError& report) {
    setState([&] {
        errorMessage_ = description;
        isWaitingForBrowser_ = false;
        addressToCopy_.reset();
    });
    qCCritical(AppLog::auth()).noquote() << QStringLiteral("Sign-in error: %1").arg(description);
    reportError(report, QStringLiteral("auth.signin"));
    stopListener();
    signInRunning_ = false;
}

std::expected<void, QString> AuthService::startLoopbackListener() {
    // The listener of an earlier attempt is closed and the gate emptied before the new port is
    // opened, so the new attempt starts with nothing left over.
    stopListener();
    continuationGate_.reset();
    // Binding a QTcpServer is synchronous: the port is known as soon as listen() returns.
    const std::expected<quint16, QString> port = listener_.listen(0);
    if (!port) return std::unexpected(port.error());
    qCInfo(AppLog::auth()).noquote() << QStringLiteral("Listening on 127.0.0.1:%1").arg(*port);
    return {};
}

// The wait can end through the gate, with a code, an error or a cancellation, or through the time
// limit.
QCoro::Task<std::expected<QString, AuthError>> AuthService::waitForCode() {
    using Result = std::expected<QString, AuthError>;
    SettleOnce<Result> wait = settleOnce<Result>();

    const ClockWaits::Wait timer = startWait(kRedirectWaitSeconds);
    QPointer<AuthService> self(this);
    // The time limit: the waiter leaves the gate and the wait ends with the timeout.
    QFuture<bool> limit = timer.ended;
    // With the service as context, the continuation runs on its thread and is dropped if the
    // service is gone.
    limit.then(this, [this, settle = wait.settle](bool reached) {
        // False means the wait was cancelled because the sign-in had already ended another way.
        if (!reached) return;
        // The timeout has to be settled before failPendingWait(), whose cancellation would
        // otherwise become the result.
        settle(std::unexpected(AuthError::authFailed(QStringLiteral("Sign-in timed out after 5 minutes"))));
        // The waiter leaves the gate; a redirect after this is answered and dropped.
        failPendingWait();
    });
    // Installed before the coroutine suspends, so a redirect delivered by the event loop finds a
    // waiter.
    continuationGate_.install(wait.settle);

    Result result = co_await wait.ended;
    // A limit left running would keep the tick timer busy and, when reached, could cancel the wait
    // of a later attempt.
    if (self) waits_.cancel(timer.id);
    co_return result;
}

// Each path replies to the connection or drops it, but only a code or an error from the redirect
// settles the sign-in.
void AuthService::handleCallbackRequest(const std::optional<QByteArray>& data, QTcpSocket* connection) {
    const LoopbackRequest request = readLoopbackRequest(data);
    switch (request.kind) {
    case LoopbackRequest::Kind::drop: LoopbackListener::drop(connection); return;
    case LoopbackRequest::Kind::invalid:
        LoopbackListener::reply(connection, loopbackReply(SignInPages::invalidRequest()));
        return;
    case LoopbackRequest::Kind::query: break;
    }
    const OAuthCallbackResult result = parseOAuthCallback(request.items);
    switch (result.kind) {
    case OAuthCallbackResult::Kind::code:
        // The reply is handed over before the gate is settled, because the resumed signIn() goes
        // on to close the listener.
        LoopbackListener::reply(connection, loopbackReply(SignInPages::signedIn()));
        continuationGate_.finish(result.text);
        return;
    case OAuthCallbackResult::Kind::error:
        LoopbackListener::reply(connection, loopbackReply(SignInPages::failure(result.text)));
        // A result text of "access_denied" reaches the user as "Sign-in failed: access_denied".
        continuationGate_.finish(std::unexpected(AuthError::authFailed(result.text)));
        return;
    // Neither case touches the gate, so the sign-in goes on waiting for a proper redirect or the
    // time limit.
    case OAuthCallbackResult::Kind::invalidState:
    case OAuthCallbackResult::Kind::empty:
        LoopbackListener::reply(connection, loopbackReply(SignInPages::brandOnly()));
        return;
    }
}

// Serves a restart, a cancel and the time limit alike. What the user sees depends on the caller: a
// replaced attempt stays silent, a cancelled one shows its text, and a timed-out one already has
// its result.
bool AuthService::failPendingWait() {
    return continuationGate_.finish(std::unexpected(AuthError::taskCancelled()));
}

void AuthService::stopListener() {
    listener_.close();
}

}  // namespace quorix
