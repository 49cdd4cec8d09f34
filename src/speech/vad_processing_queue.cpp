/*
 * Runs one source's detector work in order: queuing an item arms a zero-length timer, its turn
 * takes the front item, and that item's end arms the next turn.
 */
#include "speech/vad_processing_queue.h"

#include <QTimer>

namespace quorix {

VADProcessingQueue::VADProcessingQueue(int capacity, QObject* parent) : QObject(parent), capacity_(capacity) {}

VADProcessingQueue::~VADProcessingQueue() { *alive_ = false; }

bool VADProcessingQueue::tryEnqueueBatch(Work work) {
    // Barriers are not counted here, so they still get in when batches are refused.
    if (pending_ >= capacity_) return false;
    ++pending_;
    items_.push_back({std::move(work), {}});
    scheduleNext();
    return true;
}

void VADProcessingQueue::enqueueBarrier(std::function<void()> waiter) {
    items_.push_back({{}, std::move(waiter)});
    scheduleNext();
}

void VADProcessingQueue::scheduleNext() {
    if (running_ || scheduled_ || items_.empty()) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        runNext();
    });
}

void VADProcessingQueue::runNext() {
    if (running_ || items_.empty()) return;
    Item item = std::move(items_.front());
    items_.pop_front();
    if (!item.work) {
        if (item.waiter) item.waiter();
        scheduleNext();
        return;
    }
    // Set before the work starts, because the work may call finished before it returns.
    running_ = true;
    // Expires with the queue, so a finish arriving later returns before using this.
    std::weak_ptr<bool> alive = alive_;
    auto finished = [this, alive] {
        if (alive.expired()) return;
        --pending_;
        running_ = false;
        scheduleNext();
    };
    item.work(finished);
}

}  // namespace quorix
