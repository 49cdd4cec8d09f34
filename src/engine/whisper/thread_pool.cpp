#include "engine/whisper/thread_pool.h"

#include <algorithm>

namespace quorix::whisper {

namespace {

std::pair<size_t, size_t> rangeFor(size_t part, size_t parts, size_t count) {
    const size_t base = count / parts;
    const size_t extra = count % parts;
    const size_t begin = part * base + std::min(part, extra);
    return {begin, begin + base + (part < extra ? 1 : 0)};
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
    const int workers = std::max(threads, 1) - 1;
    workers_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) {
        workers_.emplace_back([this, i] { workerLoop(static_cast<size_t>(i) + 1); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::parallelFor(size_t count, const std::function<void(size_t, size_t)>& body) {
    if (count == 0) return;
    const size_t parts = static_cast<size_t>(threadCount());
    if (parts == 1 || count == 1) {
        body(0, count);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        body_ = &body;
        count_ = count;
        pending_ = workers_.size();
        ++generation_;
    }
    wake_.notify_all();
    const auto [begin, end] = rangeFor(0, parts, count);
    if (begin < end) body(begin, end);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    body_ = nullptr;
}

void ThreadPool::forEachTask(size_t count, const std::function<void(size_t)>& task) {
    std::atomic<size_t> next{0};
    parallelFor(static_cast<size_t>(threadCount()), [&](size_t, size_t) {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
    });
}

void ThreadPool::workerLoop(size_t index) {
    size_t seenGeneration = 0;
    for (;;) {
        const std::function<void(size_t, size_t)>* body = nullptr;
        size_t count = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seenGeneration; });
            if (stopping_) return;
            seenGeneration = generation_;
            body = body_;
            count = count_;
        }
        const auto [begin, end] = rangeFor(index, workers_.size() + 1, count);
        if (begin < end) (*body)(begin, end);
        {
            std::lock_guard lock(mutex_);
            --pending_;
        }
        done_.notify_one();
    }
}

}  // namespace quorix::whisper
