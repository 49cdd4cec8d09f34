#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorix::whisper {

// A fixed set of worker threads for the element-wise stages (norms, activations, softmax).
// parallelFor splits [0, count) into one contiguous range per thread; every index is computed by
// exactly one thread with the same arithmetic, so results never depend on the thread count.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls body(begin, end) over disjoint ranges covering [0, count); returns when all are done.
    void parallelFor(size_t count, const std::function<void(size_t, size_t)>& body);
    // Calls task(i) once for every i in [0, count), handing tasks to whichever thread is free.
    // Tasks must not depend on which thread runs them.
    void forEachTask(size_t count, const std::function<void(size_t)>& task);

private:
    void workerLoop(size_t index);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(size_t, size_t)>* body_ = nullptr;
    size_t count_ = 0;
    size_t generation_ = 0;
    size_t pending_ = 0;
    bool stopping_ = false;
};

}  // namespace quorix::whisper
