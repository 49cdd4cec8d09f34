/*
 * Answers questions about the sound server's input devices and tells one listener when the default
 * input may have changed. Each question first calls ensureConnected(), so a dropped connection is
 * made again on demand, and then asks the server anew. Subscription events and a lost connection
 * meet in notifyListener(), which calls the listener on the loop thread, where a further query
 * would fail at once.
 */
#include "platform/audio/pulse_input_system.h"

#include "platform/audio/pulse_microphone_engine.h"
#include "platform/audio/pulse_queries.h"

namespace quorix {

PulseInputSystem::PulseInputSystem() {
    // The server going away is a change of the default input too (to none): whoever listens
    // learns it at once instead of at its next question.
    connection_.setConnectionLostHandler([this] { notifyListener(); });
}

// Closed here because listener_ is destroyed before connection_, and the loop thread could
// otherwise still call it.
PulseInputSystem::~PulseInputSystem() { connection_.close(); }

std::unique_ptr<MicrophoneEngine> PulseInputSystem::makeMicrophoneEngine() {
    return std::make_unique<PulseMicrophoneEngine>();
}

AudioDeviceId PulseInputSystem::defaultInputDeviceId() {
    if (!connection_.ensureConnected()) {
        return 0;
    }
    const auto source = pulse::defaultInputSource(connection_);
    // Ids are the server's index plus one, since 0 means no device: index 0 becomes id 1, and
    // deviceIsAlive() subtracts the one again.
    return source ? source->index + 1 : 0;
}

std::vector<AudioInputDevice> PulseInputSystem::inputDevices() {
    std::vector<AudioInputDevice> devices;
    if (!connection_.ensureConnected()) {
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

std::optional<bool> PulseInputSystem::deviceIsAlive(AudioDeviceId device) {
    if (device == 0 || !connection_.ensureConnected()) {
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
    // Neither found nor reported missing, as after a timeout: the state is unknown, not dead.
    return std::nullopt;
}

AudioStatus PulseInputSystem::addDefaultInputListener(std::function<void()> listener) {
    // The lock covers only the exchange of the listener; subscribe() must be able to wait for the
    // loop thread.
    if (connection_.hasLoop()) {
        PulseLock loop(connection_);
        listener_ = std::move(listener);
    } else {
        listener_ = std::move(listener);
    }
    const auto subscribed = connection_.subscribe(
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
        &PulseInputSystem::onSubscription, this);
    if (subscribed) {
        return 0;
    }
    return subscribed.error() == PulseError::timedOut ? -PA_ERR_TIMEOUT : -PA_ERR_CONNECTIONREFUSED;
}

void PulseInputSystem::notifyListener() {
    if (listener_) {
        listener_();
    }
}

void PulseInputSystem::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                                      void* userdata) {
    auto* self = static_cast<PulseInputSystem*>(userdata);
    // The type packs two values: 0x21 splits into facility 1 (source) and kind 0x20 (removed) and
    // is passed on, while 0x11, a mere change of a source, is not.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool serverChange = facility == PA_SUBSCRIPTION_EVENT_SERVER;
    const bool sourceAddedOrRemoved =
        facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE;
    if (serverChange || sourceAddedOrRemoved) {
        self->notifyListener();
    }
}

}  // namespace quorix
