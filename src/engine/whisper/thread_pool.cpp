/*
 * Runs numbered tasks on the calling thread together with a fixed set of workers. forEachTask cuts
 * a count into batches, runJob publishes a batch through claim_ and job_, and work, on the caller
 * and on awake workers, claims one index at a time. The caller leaves once done_ equals the batch
 * size. These atomics describe a single job, so with workers present two calls must not overlap,
 * and a task must not start another job on the same pool.
 */
#include "engine/whisper/thread_pool.h"

#include "engine/compute/foreground_work.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORIX_PAUSE() _mm_pause()
#else
#define QUORIX_PAUSE() std::this_thread::yield()
#endif

namespace quorix::whisper {

namespace {

constexpr int kSpinRounds = 4000;
// The largest count that fits 20 bits, 1048575. The index stops at the count, so adding 1 to
// claim_ cannot carry into the count field.
constexpr size_t kMaxTasks = (size_t{1} << 20) - 1;
constexpr uint64_t kFieldMask = (uint64_t{1} << 20) - 1;
constexpr uint64_t kJobMask = (uint64_t{1} << 24) - 1;

}  // namespace

ThreadPool::ThreadPool(int threads) {
    // The caller works too, so threads = 4 starts 3 workers, and 1 or less starts none.
    const int workers = std::max(threads, 1) - 1;
    workers_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        // Set under the mutex, so a worker between testing its condition and going to sleep cannot
        // miss the notification.
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::forEachTask(size_t count, const std::function<void(size_t)>& task) {
    // Background passes (the attribution pass) give these cores up while transcription computes.
    compute::noteForegroundWork();
    if (count == 1 || workers_.empty()) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    // 1500000 tasks run as batches of 1048575 and 451425, with first added back to each index.
    for (size_t first = 0; first < count; first += kMaxTasks) {
        const size_t batch = std::min(kMaxTasks, count - first);
        if (first == 0 && batch == count) {
            runJob(count, task);
        } else {
            runJob(batch, [&](size_t i) { task(first + i); });
        }
    }
}

void ThreadPool::runJob(size_t count, const std::function<void(size_t)>& task) {
    const uint64_t job = (job_.load(std::memory_order_relaxed) + 1) & kJobMask;
    task_.store(&task, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    // The release store comes last: a thread that sees this claim word also sees the task and the
    // zeroed done_.
    claim_.store((job << 40) | (static_cast<uint64_t>(count) << 20), std::memory_order_release);
    {
        std::lock_guard lock(mutex_);
        job_.store(job, std::memory_order_release);
    }
    if (sleeping_.load() > 0) wake_.notify_all();
    work(job);
    int spins = 0;
    // Having no index left to claim is not enough: a worker may still be inside the task, which
    // belongs to the caller.
    while (done_.load(std::memory_order_acquire) != count) {
        if (++spins < kSpinRounds) {
            QUORIX_PAUSE();
        } else {
            std::this_thread::yield();
        }
    }
}

void ThreadPool::parallelFor(size_t count, const std::function<void(size_t, size_t)>& body) {
    const size_t parts = std::min(count, static_cast<size_t>(threadCount()));
    if (parts <= 1) {
        if (count > 0) body(0, count);
        return;
    }
    // The first extra parts get one more item: 10 items in 4 parts give [0,3), [3,6), [6,8) and
    // [8,10).
    const size_t base = count / parts;
    const size_t extra = count % parts;
    forEachTask(parts, [&](size_t part) {
        const size_t begin = part * base + std::min(part, extra);
        body(begin, begin + base + (part < extra ? 1 : 0));
    });
}

void ThreadPool::work(uint64_t job) {
    uint64_t current = claim_.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t index = current & kFieldMask;
        const uint64_t count = (current >> 20) & kFieldMask;
        if ((current >> 40) != job || index >= count) return;
        // A failed exchange reloads current, so the job and the index are checked again before the
        // next try.
        if (!claim_.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) continue;
        // The claim succeeded, so the job is still running and task_ is still its task.
        (*task_.load(std::memory_order_acquire))(static_cast<size_t>(index));
        done_.fetch_add(1, std::memory_order_acq_rel);
        current = claim_.load(std::memory_order_acquire);
    }
}

void ThreadPool::workerLoop() {
    uint64_t seen = 0;
    for (;;) {
        int spins = 0;
        while (job_.load(std::memory_order_acquire) == seen && !stopping_.load(std::memory_order_relaxed)) {
            if (++spins < kSpinRounds) {
                QUORIX_PAUSE();
                continue;
            }
            std::unique_lock lock(mutex_);
            sleeping_.fetch_add(1);
            wake_.wait(lock, [&] { return stopping_.load() || job_.load() != seen; });
            sleeping_.fetch_sub(1);
            break;
        }
        if (stopping_.load()) return;
        seen = job_.load(std::memory_order_acquire);
        work(seen);
    }
}

}  // namespace quorix::whisper
