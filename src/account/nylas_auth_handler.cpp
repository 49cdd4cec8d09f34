/*
 * Runs the browser half of a calendar sign-in: it listens on the loopback port, reads the
 * redirect, answers with a page and passes the outcome to the waiting coroutine. start() must come
 * before waitForCode(), since it clears the gate and sets the state that redirects are checked
 * against. The redirect, the time limit and cancel() all end the wait through the same gate. Time
 * is measured by the clock waits, which the tick timer drives only while one is pending.
 */
#include "account/nylas_auth_handler.h"

#include "account/nylas_auth_pages.h"
#include "platform/oauth_loopback/loopback_reply.h"
#include "platform/oauth_loopback/loopback_request.h"
#include "platform/oauth_loopback/settle_once.h"

#include "core/app_log.h"
#include "core/error_reporter.h"

#include <QFuture>
#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace quorix {

namespace {

constexpr int kTickIntervalMs = 1000;

}  // namespace

QString NylasAuthError::description() const {
    if (kind == Kind::invalidState) return QStringLiteral("Calendar authentication failed: invalid state");
    return QStringLiteral("Calendar authentication failed: ") + text;
}

ReportableError NylasAuthError::reportable() const {
    // The enum's number is the reported code, 0 for authFailed and 1 for invalidState, so
    // reordering the kinds changes what reports say.
    return {QStringLiteral("NylasAuthError"), static_cast<qint64>(kind), description()};
}

NylasAuthHandler& NylasAuthHandler::shared() {
    static auto* handler = new NylasAuthHandler();
    return *handler;
}

NylasAuthHandler::NylasAuthHandler(QObject* parent) : QObject(parent) {
    tickTimer_.setInterval(kTickIntervalMs);
    connect(&tickTimer_, &QTimer::timeout, this, &NylasAuthHandler::tick);
    listener_.setRequestHandler(
        [this](const std::optional<QByteArray>& data, QTcpSocket* connection) { handle(data, connection); });
}

std::expected<quint16, CalendarFailure> NylasAuthHandler::start(const QString& csrfState) {
    stop();
    // Without this, a result parked by an earlier attempt could answer the new one.
    gate_.reset();
    // The state is in place before the first connection can arrive.
    csrfState_ = csrfState;
    const std::expected<quint16, QString> port = listener_.listen(kPort);
    if (!port) {
        qCCritical(AppLog::nylas()).noquote() << QStringLiteral("Listener failed: %1").arg(port.error());
        return std::unexpected(
            NylasAuthError::authFailed(QStringLiteral("Couldn't open the calendar sign-in port (%1). Another app may be "
                                                      "signing in to a calendar right now — finish or close that, then "
                                                      "try again.")
                                           .arg(kPort))
                .failure());
    }
    qCInfo(AppLog::nylas()).noquote() << QStringLiteral("Listening on 127.0.0.1:%1").arg(*port);
    return *port;
}

QCoro::Task<std::expected<QString, CalendarFailure>> NylasAuthHandler::waitForCode() {
    using Result = std::expected<QString, CalendarFailure>;
    SettleOnce<Result> wait = settleOnce<Result>();

    const ClockWaits::Wait timer = waits_.start(kWaitSeconds);
    if (!tickTimer_.isActive()) tickTimer_.start();
    QFuture<bool> limit = timer.ended;
    // The wait ends with false when it is cancelled after a result, and then this does nothing.
    // The local copy is needed because then() cannot be called on the const timer.
    limit.then(this, [this](bool reached) {
        if (reached) gate_.finish(std::unexpected(CalendarFailure(CalendarError::of(CalendarError::Kind::timedOut))));
    });
    // A result that arrived between start() and this point is parked in the gate and reaches the
    // wait here.
    gate_.install(wait.settle);

    // The handler can be destroyed while this is suspended, so members are touched afterwards only
    // if it still exists.
    QPointer<NylasAuthHandler> self(this);
    Result result = co_await wait.ended;
    if (self) {
        // After a timeout the entry is already gone and this has no effect; after any other
        // outcome it drops the unused limit.
        waits_.cancel(timer.id);
        if (waits_.isEmpty()) tickTimer_.stop();
    }
    co_return result;
}

void NylasAuthHandler::cancel() {
    gate_.finish(std::unexpected(CalendarFailure(CalendarError::of(CalendarError::Kind::cancelled))));
    stop();
}

void NylasAuthHandler::stop() {
    listener_.close();
    // With the state empty, no later redirect can match.
    csrfState_.clear();
}

void NylasAuthHandler::tick() {
    waits_.tick();
    if (waits_.isEmpty()) tickTimer_.stop();
}

void NylasAuthHandler::handle(const std::optional<QByteArray>& data, QTcpSocket* connection) {
    const LoopbackRequest request = readLoopbackRequest(data);
    switch (request.kind) {
    case LoopbackRequest::Kind::drop: LoopbackListener::drop(connection); return;
    case LoopbackRequest::Kind::invalid:
        LoopbackListener::reply(connection, loopbackReply(NylasAuthPages::invalidRequest()));
        return;
    case LoopbackRequest::Kind::query: break;
    }
    // parseOAuthCallback never lets an empty expected state match: before a state is set, every
    // redirect reads as empty and listening goes on.
    const OAuthCallbackResult result = parseOAuthCallback(request.items, csrfState_);
    switch (result.kind) {
    case OAuthCallbackResult::Kind::code:
        // The page is sent before stop() closes the listener. The code, error and wrong-state
        // cases all follow this order: reply, settle the wait, stop.
        LoopbackListener::reply(connection, loopbackReply(NylasAuthPages::connected()));
        gate_.finish(result.text);
        stop();
        return;
    case OAuthCallbackResult::Kind::error:
        LoopbackListener::reply(connection, loopbackReply(NylasAuthPages::error(result.text)));
        gate_.finish(std::unexpected(NylasAuthError::authFailed(result.text).failure()));
        stop();
        return;
    case OAuthCallbackResult::Kind::invalidState:
        LoopbackListener::reply(connection, loopbackReply(NylasAuthPages::invalidState()));
        // Only a wrong state is reported here; an error sent by the provider goes just to the
        // waiting caller and the page.
        reportError(NylasAuthError::invalidState().reportable(), QStringLiteral("calendar.oauth"));
        gate_.finish(std::unexpected(NylasAuthError::invalidState().failure()));
        stop();
        return;
    case OAuthCallbackResult::Kind::empty:
        // Neither settles the wait nor stops listening, so the real redirect can still arrive.
        LoopbackListener::reply(connection, loopbackReply(NylasAuthPages::brandOnly()));
        return;
    }
}

}  // namespace quorix
