#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>

namespace quorix {

// The ordered detector work of one source. Items run one after another on the owner's thread; a
// batch item may finish later (it calls `finished` once its detector work is done), and the next
// item starts only then. At most `capacity` batch items may be outstanding; a barrier item only
// tells its waiter that everything queued before it has finished.
class VADProcessingQueue : public QObject {
public:
    using Work = std::function<void(std::function<void()> finished)>;

    explicit VADProcessingQueue(int capacity, QObject* parent = nullptr);
    ~VADProcessingQueue() override;

    int capacity() const { return capacity_; }
    // Batch items queued or running, not yet finished.
    int pending() const { return pending_; }

    // Queues a batch item unless `pending()` has reached the capacity; false when refused.
    bool tryEnqueueBatch(Work work);
    void enqueueBarrier(std::function<void()> waiter);

private:
    struct Item {
        Work work;                     // batch
        std::function<void()> waiter;  // barrier
    };
    void scheduleNext();
    void runNext();

    int capacity_;
    int pending_ = 0;
    bool running_ = false;
    bool scheduled_ = false;
    std::deque<Item> items_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorix
