#pragma once

#include "engine/compute/foreground_work.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stop_token>
#include <thread>
#include <vector>

namespace quorix {

// Threads for `pieces` pieces of work: `configured` (0: every core), at least one, at most one per piece.
inline int pieceThreads(int configured, std::size_t pieces) {
    const int threads = configured > 0 ? configured : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(threads, 1, static_cast<int>(std::max<std::size_t>(1, pieces)));
}

// Runs job(0) .. job(count - 1) on `threads` threads (the caller's among them); each job writes only
// its own piece's results, so the outcome never depends on the thread count. While live
// transcription computes, no thread takes the next job, except the caller's once it has waited
// compute::kFirstWorkerPatienceMs.
template <typename Job>
void forEachPiece(int threads, std::size_t count, const std::stop_token& stop, const Job& job) {
    std::atomic<std::size_t> next{0};
    const auto work = [&](int worker) {
        for (;;) {
            compute::yieldToForeground(worker, stop, next, count);
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            job(i);
        }
    };
    std::vector<std::jthread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(work, t);
    work(0);
}

}  // namespace quorix
