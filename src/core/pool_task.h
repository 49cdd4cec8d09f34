#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace quorix {

// Runs `work` on a thread pool (the global one unless given; a pool of one thread runs its work
// one job at a time, in order) and hands its result back as a future.
// - A coroutine co_awaits the future (include <qcoro/qcorofuture.h>); QCoro resumes it on the
//   thread that awaits, never on the pool. Name the future before awaiting it, and check a
//   QPointer to the owner after the await: the owner may be gone by then.
// - Other code continues with future.then(receiver, ...); the continuation is dropped when the
//   receiver is destroyed first, so a result never reaches a destroyed object.
// Only plain values cross threads: `work` must not touch objects that live on another thread
// (store contexts, QObjects). Results posted repeatedly from a long-running worker go through
// MainThreadMailbox (main_thread_mailbox.h) instead.
template <typename Work>
QFuture<std::invoke_result_t<Work&>> runOnPool(QThreadPool& pool, Work work) {
    using Result = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    return future;
}

// The same on the global pool.
template <typename Work>
QFuture<std::invoke_result_t<Work&>> runOnPool(Work work) {
    return runOnPool(*QThreadPool::globalInstance(), std::move(work));
}

}  // namespace quorix
