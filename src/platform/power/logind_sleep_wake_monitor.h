#pragma once

#include "platform/power/sleep_wake_monitor.h"

namespace quorix {

// Sleep and wake from systemd-logind: the manager's PrepareForSleep(true) before suspend and
// PrepareForSleep(false) after resume, on the system bus. Without a system bus or logind the
// monitor stays silent (logged once); nothing else depends on it being present.
class LogindSleepWakeMonitor final : public SleepWakeMonitor {
    Q_OBJECT

public:
    explicit LogindSleepWakeMonitor(QObject* parent = nullptr);

    // Whether the subscription to logind's signal was accepted by the bus.
    bool isConnected() const { return connected_; }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    bool connected_ = false;
};

}  // namespace quorix
