#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace quorix {

// Jobs run one at a time, first in first out, on a shared pool of worker threads. Adding a job
// never waits for a running one. Each queue has its own order; different queues run side by side.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> job);
    // Blocks until every job queued so far has run. Never call from a job of this queue.
    void waitUntilIdle();
    const QString& label() const;

    // Quit: waits up to `milliseconds` for the jobs of every queue and ends the shared worker
    // threads. True when they have all ended.
    static bool waitForWorkerThreads(int milliseconds);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorix
