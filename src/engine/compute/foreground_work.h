#pragma once

#include <atomic>
#include <cstddef>
#include <stop_token>

namespace quorix::compute {

// Live work (Whisper transcribing) before background work (the attribution pass). Whisper's
// thread pool notes every job it runs; a background pass asks between two of its pieces whether
// live work ran lately and, if so, keeps only its first thread going, so live transcription gets
// the cores it waits for and the pass still moves on. Process-wide, lock-free, any thread.

// Notes that live work runs now (cheap: one clock read and one relaxed store).
void noteForegroundWork();

// Whether live work was noted within the last kForegroundWindowMs.
bool isForegroundBusy();
inline constexpr int kForegroundWindowMs = 200;

// A background pass's worker `worker` (0 = the thread that started the pass) before its next
// piece: any worker but the first waits while live work is busy and pieces are left (`next`, the
// next unclaimed of `count`), looking again every few milliseconds, until live work is idle, the
// first worker has claimed the rest, or `stop` is requested.
void yieldToForeground(int worker, const std::stop_token& stop, const std::atomic<std::size_t>& next,
                       std::size_t count);

}  // namespace quorix::compute
