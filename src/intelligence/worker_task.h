#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoroFuture>
#include <QCoroTask>

#include <memory>
#include <utility>

namespace quorix {

// Runs `work` on the global thread pool and resumes the awaiting coroutine on its own thread
// with the result. Only plain values may cross: `work` must not touch store objects.
template <typename T, typename Work>
QCoro::Task<T> runOnWorker(Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    QThreadPool::globalInstance()->start(
        [promise, work = std::move(work)]() mutable {
            promise->start();
            promise->addResult(work());
            promise->finish();
        });
    co_return co_await future;
}

}  // namespace quorix
