#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace quorix::test {

// Runs the event loop until `done` holds, or `milliseconds` pass (false then).
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 20'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop for a moment (or `milliseconds`), so queued work gets its turn.
inline void settle(int milliseconds = 50) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace quorix::test
