#pragma once

#include "capture/clocked_serial_queue.h"
#include "platform/audio/audio_backend.h"

#include <functional>
#include <memory>
#include <optional>

namespace quorix {

// Watches the default input device. Its work runs on its own queue "com.quorix.default-input";
// the handler is called there with the device identifier (0 when there is none or the server is
// not reachable) and whether it changed: once for the first reading (changed = false), then for
// every notification that finds a device other than the one seen last.
//
// While there is no device, or the listener could not be installed (no sound server yet), the
// monitor asks again every kPollSeconds on Clock::shared() and installs the listener as soon as it
// can: a server that starts after us, comes back from an outage, or a microphone plugged in later
// is noticed without anyone asking.
class DefaultInputDeviceMonitor {
public:
    static constexpr double kPollSeconds = 2.0;

    using Handler = std::function<void(AudioDeviceId device, bool changed)>;

    DefaultInputDeviceMonitor(std::shared_ptr<AudioInputSystem> input, Handler onChange);
    ~DefaultInputDeviceMonitor();

    // Installs the listener and takes the first reading on the monitor's queue; returns at once.
    void start();
    // Waits for the monitor's queued work (tests).
    void waitUntilIdle();

private:
    struct State;
    static void post(const std::shared_ptr<State>& state, std::function<void()> job);
    static void installListener(const std::shared_ptr<State>& state);
    static void handleChange(const std::shared_ptr<State>& state);
    static void pollWhileUnsettled(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    // Outside the state: the last holder of the state may be a job on the queue's own thread.
    std::unique_ptr<ClockedSerialQueue> queue_;
};

}  // namespace quorix
