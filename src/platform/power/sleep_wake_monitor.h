#pragma once

#include <QObject>

namespace quorix {

// Tells when the computer is about to sleep and when it has woken. Supervision, work hours and
// the account session re-check their state after a wake. Signals arrive on the thread the monitor
// lives on (the main thread in the app).
class SleepWakeMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SleepWakeMonitor() override = default;

signals:
    void willSleep();
    void didWake();
};

}  // namespace quorix
