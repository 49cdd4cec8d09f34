#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoroFuture>

#include <memory>
#include <utility>

namespace quorix {

// Runs `work` on the global thread pool; a coroutine co_awaits the returned future and resumes
// on its own thread with the result. Only plain values may cross: `work` must not touch objects
// of a store context that lives on another thread.
template <typename T, typename Work>
QFuture<T> runOnWorker(Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->start();
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

}  // namespace quorix
