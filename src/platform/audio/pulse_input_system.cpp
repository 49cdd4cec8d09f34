#include "platform/audio/pulse_input_system.h"

#include "platform/audio/pulse_microphone_engine.h"
#include "platform/audio/pulse_queries.h"

namespace quorix {

PulseInputSystem::PulseInputSystem() = default;

PulseInputSystem::~PulseInputSystem() { connection_.close(); }

bool PulseInputSystem::ensureConnected() {
    std::lock_guard guard(connectMutex_);
    if (connected_ && connection_.isReady()) {
        return true;
    }
    if (connected_) {
        connection_.close();
        connected_ = false;
    }
    QString error;
    connected_ = connection_.connect(QStringLiteral("Quorix devices"), &error);
    // A subscription belongs to its connection: the listener hears the new connection's events
    // only when it subscribes again.
    if (connected_ && listening_) {
        subscribe();
    }
    return connected_;
}

std::unique_ptr<MicrophoneEngine> PulseInputSystem::makeMicrophoneEngine() {
    return std::make_unique<PulseMicrophoneEngine>();
}

AudioObjectId PulseInputSystem::defaultInputDeviceId() {
    if (!ensureConnected()) {
        return 0;
    }
    const auto names = pulse::serverNames(connection_);
    if (!names || names->defaultSource.isEmpty()) {
        return 0;
    }
    const auto source = pulse::sourceByName(connection_, names->defaultSource);
    return source ? source->index + 1 : 0;
}

std::vector<AudioInputDevice> PulseInputSystem::inputDevices() {
    std::vector<AudioInputDevice> devices;
    if (!ensureConnected()) {
        return devices;
    }
    const auto all = pulse::sources(connection_);
    if (!all) {
        return devices;
    }
    for (const auto& source : *all) {
        if (source.isMonitor || source.format.channels == 0) {
            continue;
        }
        devices.push_back({source.index + 1, source.description.isEmpty()
                                                 ? QStringLiteral("Unknown Device")
                                                 : source.description});
    }
    return devices;
}

std::optional<bool> PulseInputSystem::deviceIsAlive(AudioObjectId device) {
    if (device == 0 || !ensureConnected()) {
        return std::nullopt;
    }
    bool missing = false;
    const auto source = pulse::sourceByIndex(connection_, device - 1, &missing);
    if (source) {
        return true;
    }
    if (missing) {
        return false;
    }
    return std::nullopt;
}

AudioStatus PulseInputSystem::addDefaultInputListener(std::function<void()> listener) {
    if (!ensureConnected()) {
        return -PA_ERR_CONNECTIONREFUSED;
    }
    std::lock_guard guard(connectMutex_);
    {
        PulseLock loop(connection_);
        listener_ = std::move(listener);
    }
    listening_ = true;
    return subscribe();
}

AudioStatus PulseInputSystem::subscribe() {
    {
        PulseLock guard(connection_);
        pa_context_set_subscribe_callback(connection_.context(), &PulseInputSystem::onSubscription, this);
    }
    struct Outcome {
        PulseConnection* connection;
        bool success = false;
    } outcome{&connection_};
    const bool ran = connection_.runOperation([&](pa_context* context) {
        return pa_context_subscribe(
            context,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
            [](pa_context*, int success, void* userdata) {
                auto* o = static_cast<Outcome*>(userdata);
                o->success = success != 0;
                o->connection->signal();
            },
            &outcome);
    });
    return ran && outcome.success ? 0 : connection_.lastStatus();
}

void PulseInputSystem::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                                      void* userdata) {
    auto* self = static_cast<PulseInputSystem*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool serverChange = facility == PA_SUBSCRIPTION_EVENT_SERVER;
    const bool sourceAddedOrRemoved =
        facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE;
    if ((serverChange || sourceAddedOrRemoved) && self->listener_) {
        self->listener_();
    }
}

}  // namespace quorix
