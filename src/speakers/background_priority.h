#pragma once

#include "core/pool_task.h"

#include <QFuture>

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace quorix {

// The nice value of the speakers' long background work (the attribution pass's diarization, the
// renewal of voice prints) and of the engine's workers it starts, which inherit it. On a core it
// shares with a thread of normal priority it gets about 3 % of the time, so live transcription
// (whose threads wait for their slowest) loses little; the idle class or nice 19 would stall the
// work for as long as anything else keeps the cores busy.
inline constexpr int kBackgroundNice = 15;

// Runs `work` through the global pool on a thread of its own at kBackgroundNice, and hands its
// result back as a future (pool_task.h). A thread of its own: a pool thread would keep the nice
// value for every later job. `work` must not throw; callers turn exceptions into their result.
template <typename Work>
QFuture<std::invoke_result_t<Work&>> runAtBackgroundPriority(Work work) {
    using Result = std::invoke_result_t<Work&>;
    return runOnPool([work = std::move(work)]() mutable {
        std::optional<Result> result;
        std::thread background([&] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
            result.emplace(work());
        });
        background.join();
        return std::move(*result);
    });
}

}  // namespace quorix
