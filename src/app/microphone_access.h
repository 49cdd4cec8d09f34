#pragma once

#include <qcoro/qcorotask.h>

namespace quorix {

// Linux has no per-application record permission: the microphone counts as granted when the
// sound server offers an input source to open. The question goes to the server off the main
// thread; the answer comes back to the awaiting task on the main thread.
QCoro::Task<bool> requestMicrophoneAccess();

}  // namespace quorix
