// Live transcription before the attribution pass: while Whisper's pool notes its jobs, no piece of
// a background pass starts, not even on the thread that started the pass, until the notes pause.
#include "engine/compute/foreground_work.h"
#include "engine/diarization/parallel_pieces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

namespace quorix {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ForEachPiece, NoPieceStartsUntilLiveWorkPauses) {
    std::atomic<Clock::rep> lastNote{Clock::now().time_since_epoch().count()};
    compute::noteForegroundWork();
    std::jthread whisper([&] {
        const auto end = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < end) {
            compute::noteForegroundWork();
            lastNote = Clock::now().time_since_epoch().count();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::atomic<Clock::rep>> starts(4);
    forEachPiece(2, starts.size(), std::stop_token{},
                 [&](std::size_t i) { starts[i] = Clock::now().time_since_epoch().count(); });
    whisper.join();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_GT(starts[i].load(), lastNote.load()) << "piece " << i << " started while live work was noted";
    }
}

}  // namespace
}  // namespace quorix
