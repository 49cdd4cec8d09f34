#include "capture/clocked_serial_queue.h"

#include "core/clock.h"

#include <algorithm>
#include <future>

namespace quorix {

ClockedSerialQueue::ClockedSerialQueue(QString label) : label_(std::move(label)) {
    thread_ = std::thread([this] { loop(); });
}

ClockedSerialQueue::~ClockedSerialQueue() { stop(); }

void ClockedSerialQueue::stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ClockedSerialQueue::async(std::function<void()> job) {
    {
        std::lock_guard guard(mutex_);
        if (stopped_) {
            return;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void ClockedSerialQueue::sync(const std::function<void()>& job) {
    bool stopped = false;
    {
        std::lock_guard guard(mutex_);
        stopped = stopped_;
    }
    if (stopped || isCurrent()) {
        job();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&job, &done] {
        job();
        done.set_value();
    });
    finished.wait();
}

std::shared_ptr<ClockedSerialQueue::WorkItem> ClockedSerialQueue::after(double seconds, std::function<void()> job) {
    auto item = std::make_shared<WorkItem>();
    item->due_ = Clock::shared()->now().addMSecs(static_cast<qint64>(seconds * 1000.0));
    item->order_ = nextOrder_++;
    item->job_ = std::move(job);
    delayed_.push_back(item);
    return item;
}

void ClockedSerialQueue::runDueWork() {
    for (;;) {
        const QDateTime now = Clock::shared()->now();
        delayed_.erase(std::remove_if(delayed_.begin(), delayed_.end(),
                                      [](const auto& item) { return item->cancelled_; }),
                       delayed_.end());
        auto next = std::min_element(delayed_.begin(), delayed_.end(), [](const auto& a, const auto& b) {
            return a->due_ != b->due_ ? a->due_ < b->due_ : a->order_ < b->order_;
        });
        if (next == delayed_.end() || (*next)->due_ > now) {
            return;
        }
        std::shared_ptr<WorkItem> item = *next;
        delayed_.erase(next);
        item->cancelled_ = true;  // a fired item counts as done
        item->job_();
    }
}

bool ClockedSerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void ClockedSerialQueue::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(mutex_);
            wake_.wait_for(guard, std::chrono::milliseconds(50), [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_ && jobs_.empty()) {
                // Decided under the lock: nothing queued after this is lost without notice.
                stopped_ = true;
                return;
            }
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (job) {
            job();
        }
        runDueWork();
    }
}

}  // namespace quorix
