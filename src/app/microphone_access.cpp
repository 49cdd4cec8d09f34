/*
 * A default input id of 0 from the sound server counts as no microphone and gives false; other ids
 * give true.
 */
#include "app/microphone_access.h"

#include "core/pool_task.h"
#include "platform/audio/pulse_input_system.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

namespace quorix {

QCoro::Task<bool> requestMicrophoneAccess() {
    QFuture<bool> answer = runOnPool([] {
        PulseInputSystem inputs;
        return inputs.defaultInputDeviceId() != 0;
    });
    const bool granted = co_await answer;
    co_return granted;
}

}  // namespace quorix
