#include "capture/default_input_device_monitor.h"

#include "core/app_log.h"

#include <mutex>

namespace quorix {

struct DefaultInputDeviceMonitor::State {
    std::shared_ptr<AudioInputSystem> input;
    Handler onChange;
    // Null once the monitor is going away; the listener may still call from the server's thread.
    std::mutex queueMutex;
    ClockedSerialQueue* queue = nullptr;
    // The rest is touched on the queue only.
    bool listenerInstalled = false;
    bool installFailureLogged = false;
    std::optional<AudioDeviceId> lastDeviceID;
    std::shared_ptr<ClockedSerialQueue::WorkItem> poll;
};

DefaultInputDeviceMonitor::DefaultInputDeviceMonitor(std::shared_ptr<AudioInputSystem> input, Handler onChange)
    : state_(std::make_shared<State>()),
      queue_(std::make_unique<ClockedSerialQueue>(QStringLiteral("com.quorix.default-input"))) {
    state_->input = std::move(input);
    state_->onChange = std::move(onChange);
    state_->queue = queue_.get();
}

DefaultInputDeviceMonitor::~DefaultInputDeviceMonitor() {
    std::shared_ptr<State> state = state_;
    queue_->sync([state] {
        if (state->poll) {
            state->poll->cancel();
            state->poll.reset();
        }
    });
    {
        std::lock_guard guard(state_->queueMutex);
        state_->queue = nullptr;
    }
    queue_.reset();  // runs what is still queued (each finds no queue for more work), then ends
}

void DefaultInputDeviceMonitor::post(const std::shared_ptr<State>& state, std::function<void()> job) {
    std::lock_guard guard(state->queueMutex);
    if (state->queue != nullptr) {
        state->queue->async(std::move(job));
    }
}

void DefaultInputDeviceMonitor::start() {
    std::weak_ptr<State> weak = state_;
    post(state_, [weak] {
        if (auto state = weak.lock()) {
            installListener(state);
            handleChange(state);
        }
    });
}

void DefaultInputDeviceMonitor::waitUntilIdle() {
    queue_->sync([] {});
}

void DefaultInputDeviceMonitor::installListener(const std::shared_ptr<State>& state) {
    if (state->listenerInstalled) {
        return;
    }
    std::weak_ptr<State> weak = state;
    const AudioStatus status = state->input->addDefaultInputListener([weak] {
        if (auto alive = weak.lock()) {
            post(alive, [weak] {
                if (auto current = weak.lock()) {
                    handleChange(current);
                }
            });
        }
    });
    if (status == 0) {
        state->listenerInstalled = true;
        state->installFailureLogged = false;
        return;
    }
    // Asked again at every poll until the server answers; said once.
    if (!state->installFailureLogged) {
        state->installFailureLogged = true;
        qCCritical(AppLog::audio()).noquote()
            << QStringLiteral("Failed to install default-input listener: status=%1, trying again every %2 s")
                   .arg(status)
                   .arg(kPollSeconds);
    }
}

void DefaultInputDeviceMonitor::handleChange(const std::shared_ptr<State>& state) {
    const AudioDeviceId device = state->input->defaultInputDeviceId();
    const bool first = !state->lastDeviceID.has_value();
    const bool changed = !first && *state->lastDeviceID != device;
    state->lastDeviceID = device;
    if ((first || changed) && state->onChange) {
        state->onChange(device, changed);
    }
    pollWhileUnsettled(state);
}

void DefaultInputDeviceMonitor::pollWhileUnsettled(const std::shared_ptr<State>& state) {
    const bool settled = state->listenerInstalled && state->lastDeviceID.value_or(0) != 0;
    if (settled || state->poll) {
        return;
    }
    std::lock_guard guard(state->queueMutex);
    if (state->queue == nullptr) {
        return;
    }
    std::weak_ptr<State> weak = state;
    state->poll = state->queue->after(kPollSeconds, [weak] {
        if (auto current = weak.lock()) {
            current->poll.reset();
            installListener(current);
            handleChange(current);
        }
    });
}

}  // namespace quorix
