#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorix::whisper {

// A fixed set of worker threads for the compute stages. A job is a number of tasks; the calling
// thread and every worker that is awake claim tasks until none is left, so a worker the system
// has not scheduled yet never holds a job up. Workers spin briefly before they sleep, since a
// decoding step hands out many small jobs in a row.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls task(i) once for every i in [0, count) and returns when all are done. Tasks must not
    // depend on which thread runs them.
    void forEachTask(size_t count, const std::function<void(size_t)>& task);
    // Calls body(begin, end) over disjoint ranges covering [0, count) (one per thread at most).
    void parallelFor(size_t count, const std::function<void(size_t, size_t)>& body);

private:
    void workerLoop();
    // Claims and runs tasks of the given job until none is left.
    void work(uint64_t job);
    void runJob(size_t count, const std::function<void(size_t)>& task);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Job number (24 bits), task count (20 bits) and next unclaimed task (20 bits) in one word,
    // so a claim can never pair one job's count with another's tasks.
    std::atomic<uint64_t> claim_{0};
    std::atomic<uint64_t> job_{0};
    std::atomic<size_t> done_{0};
    std::atomic<int> sleeping_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<const std::function<void(size_t)>*> task_{nullptr};
};

}  // namespace quorix::whisper
