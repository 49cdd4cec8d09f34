#pragma once

#include <QDateTime>
#include <QFuture>
#include <QPromise>

#include <memory>
#include <optional>
#include <vector>

namespace quorix {

// Waits measured on Clock::shared()'s monotonic reading (a step of the wall clock moves no
// deadline): each ends when tick() sees the clock at or past its deadline (true), or when
// cancelled (false). The owner's QTimer calls tick(); tests move a ManualClock and
// call tick() themselves. Main thread only.
class ClockWaits {
public:
    struct Wait {
        quint64 id = 0;
        QFuture<bool> ended;
    };

    Wait start(double seconds);
    void cancel(quint64 id);
    void cancelAll();
    void tick();

    bool isEmpty() const { return pending_.empty(); }
    // Seconds left until the nearest deadline, or nothing without a wait.
    std::optional<double> secondsToNearest() const;

private:
    struct Pending {
        quint64 id;
        qint64 deadline;  // on Clock::monotonicMs()
        std::shared_ptr<QPromise<bool>> promise;
    };

    std::vector<Pending> pending_;
    quint64 nextId_ = 1;
};

}  // namespace quorix
