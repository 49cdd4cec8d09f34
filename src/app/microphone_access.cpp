#include "app/microphone_access.h"

#include "platform/audio/pulse_input_system.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace quorix {

QCoro::Task<bool> requestMicrophoneAccess() {
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise] {
        PulseInputSystem inputs;
        promise->addResult(inputs.defaultInputDeviceId() != 0);
        promise->finish();
    });
    const bool granted = co_await answer;
    co_return granted;
}

}  // namespace quorix
