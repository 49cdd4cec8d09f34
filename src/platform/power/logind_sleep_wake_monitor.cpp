/*
 * Turns logind's PrepareForSleep signal into willSleep and didWake. The constructor makes the one
 * attempt to subscribe; when it does not succeed, the reason is logged and the object stays usable
 * but silent.
 */
#include "platform/power/logind_sleep_wake_monitor.h"

#include "core/app_log.h"

#include <QDBusConnection>

namespace quorix {

LogindSleepWakeMonitor::LogindSleepWakeMonitor(QObject* parent) : SleepWakeMonitor(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCInfo(AppLog::app()) << "No system bus: sleep and wake are not observed";
        return;
    }
    // The slot is looked up by its text signature at run time, so renaming it or changing its
    // parameter breaks the subscription without a compile error.
    connected_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(onPrepareForSleep(bool)));
    if (!connected_) {
        qCInfo(AppLog::app()) << "Could not subscribe to logind: sleep and wake are not observed";
    }
}

void LogindSleepWakeMonitor::onPrepareForSleep(bool sleeping) {
    if (sleeping) {
        emit willSleep();
    } else {
        emit didWake();
    }
}

}  // namespace quorix
