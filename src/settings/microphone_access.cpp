/*
 * Answers the blocking device query through a promise that a pool task fills and the coroutine
 * awaits.
 */
#include "settings/microphone_access.h"

#include "platform/audio/audio_backend.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

namespace quorix {

QCoro::Task<bool> microphoneAvailable(std::shared_ptr<AudioInputSystem> input) {
    // The task shares ownership, so the promise lives until finish().
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    QThreadPool::globalInstance()->start([promise, input = std::move(input)] {
        promise->start();
        // A null system and device id 0 both answer false.
        promise->addResult(input != nullptr && input->defaultInputDeviceId() != 0);
        promise->finish();
    });
    co_return co_await answer;
}

}  // namespace quorix
