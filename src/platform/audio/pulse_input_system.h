#pragma once

#include "platform/audio/audio_backend.h"
#include "platform/audio/pulse_connection.h"

namespace quorix {

// The input side on a PulseAudio (or PipeWire-Pulse) server. Devices are the server's sources
// without the monitors of outputs; the default input is the server's default source unless that
// is a monitor (then there is none); the default-input listener follows server and source events
// and hears a lost connection too.
class PulseInputSystem final : public AudioInputSystem {
public:
    PulseInputSystem();
    ~PulseInputSystem() override;

    std::unique_ptr<MicrophoneEngine> makeMicrophoneEngine() override;
    AudioDeviceId defaultInputDeviceId() override;
    std::vector<AudioInputDevice> inputDevices() override;
    std::optional<bool> deviceIsAlive(AudioDeviceId device) override;
    AudioStatus addDefaultInputListener(std::function<void()> listener) override;

private:
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* userdata);
    void notifyListener();

    PulseConnection connection_{QStringLiteral("Quorix devices")};
    // Touched with the loop lock held once a connection exists.
    std::function<void()> listener_;
};

}  // namespace quorix
