/*
 * Counts visits in one atomic per index to check that ThreadPool runs each task once and that
 * parallelFor splits a range without gaps or overlaps.
 */
#include "engine/whisper/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace quorix::whisper {
namespace {

TEST(ThreadPoolTest, RunsEveryTaskExactlyOnceOverManyJobs) {
    for (int threads : {1, 2, 5, 8}) {
        SCOPED_TRACE(threads);
        ThreadPool pool(threads);
        for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{64}, size_t{1000}}) {
            for (int round = 0; round < 200; ++round) {
                // Fresh counters for each job on the same pool: a task that is skipped, or still
                // pending when forEachTask returns, reads 0 and a repeated one 2.
                std::vector<std::atomic<int>> runs(count);
                pool.forEachTask(count, [&](size_t i) { runs[i].fetch_add(1); });
                for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i << " of " << count;
            }
        }
    }
}

TEST(ThreadPoolTest, ParallelForCoversTheRangeWithDisjointPieces) {
    ThreadPool pool(4);
    // Fewer items than threads, equally many, and a count that four does not divide.
    for (size_t count : {size_t{1}, size_t{3}, size_t{4}, size_t{1001}}) {
        std::vector<std::atomic<int>> hits(count);
        pool.parallelFor(count, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
        });
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1);
    }
}

}  // namespace
}  // namespace quorix::whisper
