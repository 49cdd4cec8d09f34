/*
 * Keeps each queue's jobs in order by running at most one drain loop per queue on a shared pool.
 * Adding a job appends it under the queue's lock and starts a loop only when none is running. The
 * loop shares ownership of the state, so jobs still queued run even after the queue object is
 * gone.
 */
#include "capture/serial_queue.h"

#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorix {

namespace {

QThreadPool& utilityPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        // Four loops at most run at once; a fifth busy queue waits until one of them empties.
        created->setMaxThreadCount(4);
        created->setExpiryTimeout(30000);
        return created;
    }();
    return *pool;
}

}  // namespace

struct SerialQueue::State {
    QString label;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool running = false;
};

SerialQueue::SerialQueue(QString label) : state_(std::make_shared<State>()) { state_->label = std::move(label); }

SerialQueue::~SerialQueue() = default;

void SerialQueue::async(std::function<void()> job) {
    std::shared_ptr<State> state = state_;
    {
        std::lock_guard guard(state->mutex);
        state->jobs.push_back(std::move(job));
        if (state->running) {
            return;
        }
        state->running = true;
    }
    utilityPool().start([state] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard guard(state->mutex);
                // The emptiness check and the clearing of `running` share one lock hold, so a job
                // added meanwhile is either seen here or starts a new loop.
                if (state->jobs.empty()) {
                    state->running = false;
                    state->idle.notify_all();
                    return;
                }
                next = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            next();
        }
    });
}

void SerialQueue::waitUntilIdle() {
    std::unique_lock guard(state_->mutex);
    state_->idle.wait(guard, [this] { return !state_->running && state_->jobs.empty(); });
}

const QString& SerialQueue::label() const { return state_->label; }

bool SerialQueue::waitForWorkerThreads(int milliseconds) { return utilityPool().waitForDone(milliseconds); }

}  // namespace quorix
