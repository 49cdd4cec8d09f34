#pragma once

#include "platform/audio/audio_backend.h"
#include "platform/audio/pulse_connection.h"

#include <mutex>

namespace quorix {

// The input side on a PulseAudio (or PipeWire-Pulse) server. Devices are the server's sources
// without the monitors of outputs; the default input is the server's default source; the
// default-input listener follows server and source events.
class PulseInputSystem final : public AudioInputSystem {
public:
    PulseInputSystem();
    ~PulseInputSystem() override;

    std::unique_ptr<MicrophoneEngine> makeMicrophoneEngine() override;
    AudioObjectId defaultInputDeviceId() override;
    std::vector<AudioInputDevice> inputDevices() override;
    std::optional<bool> deviceIsAlive(AudioObjectId device) override;
    AudioStatus addDefaultInputListener(std::function<void()> listener) override;

private:
    bool ensureConnected();
    // Subscribes the current connection to server and source events (connectMutex_ held).
    AudioStatus subscribe();
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* userdata);

    std::mutex connectMutex_;
    PulseConnection connection_;
    bool connected_ = false;
    std::function<void()> listener_;
    // A listener was installed: every new connection subscribes again.
    bool listening_ = false;
};

}  // namespace quorix
