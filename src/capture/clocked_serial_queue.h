#pragma once

#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorix {

// A serial queue on a thread of its own whose delayed work is timed by Clock::shared(), so tests
// drive delays with a ManualClock and runDueWork(). The thread looks for due work every 50 ms.
// stop() (or the destructor) runs what is queued and ends the thread; after it async() and
// delayed work are dropped and sync() runs the job on the caller's thread.
class ClockedSerialQueue {
public:
    // A pending delayed job; cancel() keeps it from running.
    class WorkItem {
    public:
        void cancel() { cancelled_ = true; }
        bool cancelled() const { return cancelled_; }

    private:
        friend class ClockedSerialQueue;
        QDateTime due_;
        std::uint64_t order_ = 0;
        std::function<void()> job_;
        bool cancelled_ = false;  // touched on the queue's thread only
    };

    explicit ClockedSerialQueue(QString label);
    ~ClockedSerialQueue();
    // Runs the queued jobs, ends the queue's thread and waits for it. Never call from a job.
    void stop();
    ClockedSerialQueue(const ClockedSerialQueue&) = delete;
    ClockedSerialQueue& operator=(const ClockedSerialQueue&) = delete;

    void async(std::function<void()> job);
    // Runs the job on the queue and waits for it. Called on the queue itself it runs at once.
    void sync(const std::function<void()>& job);
    // On the queue: runs `job` once `seconds` have passed on the clock.
    std::shared_ptr<WorkItem> after(double seconds, std::function<void()> job);
    // Runs every delayed job that is due, oldest due first (on the calling thread, which must be
    // the queue's; use sync() from outside).
    void runDueWork();
    bool isCurrent() const;
    const QString& label() const { return label_; }

private:
    void loop();

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool stopped_ = false;  // the thread has ended
    std::vector<std::shared_ptr<WorkItem>> delayed_;  // queue thread only
    std::uint64_t nextOrder_ = 0;
    std::thread thread_;
};

}  // namespace quorix
