#pragma once

#include <atomic>
#include <cstddef>
#include <stop_token>

namespace quorix::compute {

// Live work (Whisper transcribing) before background work (the attribution pass). Whisper's
// thread pool notes every job it runs; a background pass asks between two of its pieces whether
// live work ran lately and, if so, waits: every thread but its first until live work pauses, its
// first thread at most kFirstWorkerPatienceMs per piece. Live transcription gets the cores (and the
// memory bandwidth) it waits for, and runs in bursts with pauses between, in which the pass goes on;
// the limit keeps the pass moving even when live work never pauses. Process-wide, lock-free, any
// thread.

// Notes that live work runs now (cheap: one clock read and one relaxed store).
void noteForegroundWork();

// Whether live work was noted within the last kForegroundWindowMs.
bool isForegroundBusy();
inline constexpr int kForegroundWindowMs = 200;
inline constexpr int kFirstWorkerPatienceMs = 1000;

// A background pass's worker `worker` (0 = the thread that started the pass) before its next
// piece: waits while live work is busy and pieces are left (`next`, the next unclaimed of `count`),
// looking again every few milliseconds, until live work is idle, the others have claimed the rest,
// or `stop` is requested; the first worker waits at most kFirstWorkerPatienceMs.
void yieldToForeground(int worker, const std::stop_token& stop, const std::atomic<std::size_t>& next,
                       std::size_t count);

}  // namespace quorix::compute
