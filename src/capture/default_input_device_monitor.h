#pragma once

#include "capture/serial_queue.h"
#include "platform/audio/audio_backend.h"

#include <functional>
#include <memory>
#include <optional>

namespace quorix {

// Watches the default input device. Its work runs on the serial queue "com.quorix.default-input";
// each notification that finds a device other than the one seen last calls the change handler
// (on that queue) with the new device identifier (0 when it could not be read).
class DefaultInputDeviceMonitor {
public:
    DefaultInputDeviceMonitor(std::shared_ptr<AudioInputSystem> input, std::function<void(AudioObjectId)> onChange);
    ~DefaultInputDeviceMonitor();

    // Installs the listener on the monitor's queue and returns at once.
    void start();
    // Waits for the monitor's queued work (tests).
    void waitUntilIdle();

private:
    struct State;
    static void installListener(const std::shared_ptr<State>& state);
    static void handleChange(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace quorix
