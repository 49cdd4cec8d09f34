/*
 * Lazily builds one shared logind monitor, parented to the application object, so the first call
 * needs a live QCoreApplication.
 */
#include "app/app_sleep_wake.h"

#include "platform/power/logind_sleep_wake_monitor.h"

#include <QCoreApplication>

namespace quorix {

SleepWakeMonitor& appSleepWakeMonitor() {
    static LogindSleepWakeMonitor* monitor = new LogindSleepWakeMonitor(QCoreApplication::instance());
    return *monitor;
}

}  // namespace quorix
