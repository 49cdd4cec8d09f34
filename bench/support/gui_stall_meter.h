#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace quorix::bench {

// A timer on the GUI thread that notes the longest time between its turns: how long the event
// loop was held while the measured work ran. Lives for one measured run.
class GuiStallMeter {
public:
    explicit GuiStallMeter(int intervalMs) {
        sinceTurn_.start();
        turn_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&turn_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, sinceTurn_.nsecsElapsed());
            sinceTurn_.restart();
        });
        turn_.start(intervalMs);
    }

    // Stops the timer and gives the longest gap in milliseconds, the one still open included.
    double stopAndLongestMs() {
        longest_ = std::max(longest_, sinceTurn_.nsecsElapsed());
        turn_.stop();
        return static_cast<double>(longest_) / 1e6;
    }

private:
    QElapsedTimer sinceTurn_;
    qint64 longest_ = 0;
    QTimer turn_;
};

}  // namespace quorix::bench
