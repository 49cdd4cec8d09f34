#pragma once

#include "account/calendar_error.h"
#include "account/clock_waits.h"
#include "platform/oauth_loopback/loopback_listener.h"
#include "platform/oauth_loopback/oauth_continuation_gate.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>

namespace quorix {

// The calendar loopback handler's own failures.
struct NylasAuthError {
    enum class Kind { authFailed, invalidState };

    Kind kind = Kind::authFailed;
    QString text;

    static NylasAuthError authFailed(QString text) { return {Kind::authFailed, std::move(text)}; }
    static NylasAuthError invalidState() { return {Kind::invalidState, {}}; }

    // "Calendar authentication failed: " and the text; "Calendar authentication failed: invalid
    // state".
    QString description() const;
    ReportableError reportable() const;
    CalendarFailure failure() const { return CalendarFailure::other(reportable()); }
};

// Listens on 127.0.0.1:8976 for the calendar provider's redirect, answers the browser with a
// small page and hands the code, or why there is none, to the one task that waits for it. A
// redirect counts only when it carries the state given to start(); an empty state never matches.
// One instance serves every connection attempt. Main thread only.
class NylasAuthHandler : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kPort = 8976;
    static constexpr double kWaitSeconds = 300;

    static NylasAuthHandler& shared();

    explicit NylasAuthHandler(QObject* parent = nullptr);

    // Sets the state a redirect must carry, then (re)opens the listener and answers its port.
    // A result parked by an earlier attempt is forgotten. Fails with authFailed and the port text
    // when the port cannot be bound.
    std::expected<quint16, CalendarFailure> start(const QString& csrfState);
    // The code of the redirect; fails with timedOut after 300 s on Clock::shared()'s monotonic
    // reading, cancelled after cancel(), or the handler's own error for a redirect carrying an
    // error or a wrong state.
    QCoro::Task<std::expected<QString, CalendarFailure>> waitForCode();
    // Ends the wait with cancelled (parked when nobody waits yet) and stops listening.
    void cancel();
    // Stops listening and forgets the state.
    void stop();

    const QString& csrfState() const { return csrfState_; }
    bool isListening() const { return listener_.isListening(); }
    // Ends the 300-s wait when its time has come; a 1-s QTimer calls it while a wait runs.
    void tick();
    std::optional<double> secondsToTimeout() const { return waits_.secondsToNearest(); }

private:
    void handle(const std::optional<QByteArray>& data, QTcpSocket* connection);

    QString csrfState_;
    LoopbackListener listener_;
    OAuthContinuationGate<CalendarFailure> gate_;
    ClockWaits waits_;
    QTimer tickTimer_;
};

}  // namespace quorix
