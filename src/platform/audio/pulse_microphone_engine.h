#pragma once

#include "platform/audio/audio_backend.h"
#include "platform/audio/pulse_connection.h"

#include <vector>

namespace quorix {

// A record stream on one source, in the source's own rate and channel count, as 32-bit floats.
// The stream's fragments are gathered into tap buffers of the requested size. Each engine has
// its own connection, so its audio thread never shares a loop with another engine or the tap.
class PulseMicrophoneEngine final : public MicrophoneEngine {
public:
    // Connects and reads the default source; an engine whose formats stay 0 when that fails or
    // when the default source is the monitor of an output.
    PulseMicrophoneEngine();
    ~PulseMicrophoneEngine() override;

    AudioStreamFormat nodeFormat() const override { return nodeFormat_; }
    AudioStreamFormat hardwareFormat() const override;
    void installTap(std::uint32_t bufferFrames, TapBlock block) override;
    std::expected<void, QString> start() override;
    void removeTapAndStop() override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

private:
    static void onStreamState(pa_stream* stream, void* userdata);
    static void onStreamRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onStreamMoved(pa_stream* stream, void* userdata);
    static void onStreamSuspended(pa_stream* stream, void* userdata);
    void configurationChanged();
    void deliver(const float* samples, std::size_t count);

    mutable PulseConnection connection_{QStringLiteral("Quorix microphone")};
    bool connected_ = false;
    QString connectError_;
    QString sourceName_;
    AudioStreamFormat nodeFormat_;
    pa_stream* stream_ = nullptr;
    bool stopping_ = false;
    bool changeReported_ = false;
    bool changePending_ = false;  // a change came while no handler was set
    std::uint32_t bufferFrames_ = 4096;
    TapBlock tap_;
    std::function<void()> configurationChange_;
    std::vector<float> pending_;
};

}  // namespace quorix
