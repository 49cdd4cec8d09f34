#include "capture/default_input_device_monitor.h"

#include "core/app_log.h"

namespace quorix {

struct DefaultInputDeviceMonitor::State {
    std::shared_ptr<AudioInputSystem> input;
    std::function<void(AudioObjectId)> onChange;
    SerialQueue queue{QStringLiteral("com.quorix.default-input")};
    bool listenerInstalled = false;
    std::optional<AudioObjectId> lastDeviceID;
};

DefaultInputDeviceMonitor::DefaultInputDeviceMonitor(std::shared_ptr<AudioInputSystem> input,
                                                     std::function<void(AudioObjectId)> onChange)
    : state_(std::make_shared<State>()) {
    state_->input = std::move(input);
    state_->onChange = std::move(onChange);
}

DefaultInputDeviceMonitor::~DefaultInputDeviceMonitor() = default;

void DefaultInputDeviceMonitor::start() {
    std::weak_ptr<State> weak = state_;
    state_->queue.async([weak] {
        if (auto state = weak.lock()) {
            installListener(state);
        }
    });
}

void DefaultInputDeviceMonitor::waitUntilIdle() { state_->queue.waitUntilIdle(); }

void DefaultInputDeviceMonitor::installListener(const std::shared_ptr<State>& state) {
    if (state->listenerInstalled) {
        return;
    }
    state->lastDeviceID = state->input->defaultInputDeviceId();
    std::weak_ptr<State> weak = state;
    const AudioStatus status = state->input->addDefaultInputListener([weak] {
        if (auto alive = weak.lock()) {
            alive->queue.async([weak] {
                if (auto current = weak.lock()) {
                    handleChange(current);
                }
            });
        }
    });
    if (status == 0) {
        state->listenerInstalled = true;
    } else {
        qCCritical(AppLog::audio()).noquote() << QStringLiteral("Failed to install default-input listener: status=%1").arg(status);
    }
}

void DefaultInputDeviceMonitor::handleChange(const std::shared_ptr<State>& state) {
    const AudioObjectId device = state->input->defaultInputDeviceId();
    if (!state->lastDeviceID || *state->lastDeviceID != device) {
        state->lastDeviceID = device;
        if (state->onChange) {
            state->onChange(device);
        }
    }
}

}  // namespace quorix
