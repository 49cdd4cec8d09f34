#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace quorix {

class AudioInputSystem;

// Linux asks no per-application record permission: the microphone can be recorded when the sound
// server names a default input device. Read on a pool thread (the query blocks); the answer comes
// back on the caller's thread. False when the server cannot be reached.
QCoro::Task<bool> microphoneAvailable(std::shared_ptr<AudioInputSystem> input);

}  // namespace quorix
