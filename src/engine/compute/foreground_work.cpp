/*
 * Keeps one process-wide timestamp of the latest live work, which background threads poll between
 * short sleeps, so neither side locks or signals the other.
 */
#include "engine/compute/foreground_work.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace quorix::compute {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock of the last note; zero until the first.
std::atomic<int64_t> lastNoteMs{0};

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

constexpr auto kLookAgain = std::chrono::milliseconds(10);

}  // namespace

void noteForegroundWork() {
    const int64_t now = nowMs();
    // Skips the store within the same millisecond, so frequent notes do not keep taking the cache
    // line from other cores.
    if (lastNoteMs.load(std::memory_order_relaxed) != now) lastNoteMs.store(now, std::memory_order_relaxed);
}

bool isForegroundBusy() {
    const int64_t last = lastNoteMs.load(std::memory_order_relaxed);
    // A note at 1000 ms is busy at 1199 and idle at 1200.
    return last != 0 && nowMs() - last < kForegroundWindowMs;
}

void yieldToForeground(int worker, const std::stop_token& stop, const std::atomic<std::size_t>& next,
                       std::size_t count) {
    const auto patience = Clock::now() + std::chrono::milliseconds(kFirstWorkerPatienceMs);
    // Relaxed loads suffice: they only decide whether to sleep again.
    while (!stop.stop_requested() && next.load(std::memory_order_relaxed) < count && isForegroundBusy() &&
           (worker > 0 || Clock::now() < patience)) {
        std::this_thread::sleep_for(kLookAgain);
    }
}

}  // namespace quorix::compute
