#pragma once

#include "platform/audio/audio_types.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorix {

// One microphone recording engine: a record stream on the default input device in its native
// format. An engine is built, started and torn down once; a new start builds a new engine.
class MicrophoneEngine {
public:
    // Interleaved 32-bit float frames in the node format, with the monotonic host time in
    // nanoseconds of the buffer. Called on the engine's own audio thread.
    using TapBlock = std::function<void(const float* interleaved, std::uint32_t frames,
                                        std::uint64_t hostTimeNanos)>;

    virtual ~MicrophoneEngine() = default;

    // The format the engine will deliver (the device's rate and channels); 0/0 when unknown.
    virtual AudioStreamFormat nodeFormat() const = 0;
    // The device's own format as the server reports it now; 0/0 when the device is gone.
    virtual AudioStreamFormat hardwareFormat() const = 0;
    // Installs the one tap: buffers of exactly `bufferFrames` frames.
    virtual void installTap(std::uint32_t bufferFrames, TapBlock block) = 0;
    // Starts recording; blocks until the stream runs or fails. Never call on the main thread.
    virtual std::expected<void, QString> start() = 0;
    // Removes the tap and stops the engine; after it returns no tap call is running or follows.
    virtual void removeTapAndStop() = 0;
    // Called (from any thread, at most once per event) when the stream is moved to another
    // device, suspended, or fails: the engine's configuration changed.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

// The input side of the sound server: engines, the default input device and the device list.
class AudioInputSystem {
public:
    virtual ~AudioInputSystem() = default;

    // A new engine for the current default input. Blocking; never call on the main thread.
    virtual std::unique_ptr<MicrophoneEngine> makeMicrophoneEngine() = 0;
    // The default input device, 0 when it cannot be read.
    virtual AudioDeviceId defaultInputDeviceId() = 0;
    // Input devices with at least one channel, monitors of outputs left out, in server order.
    virtual std::vector<AudioInputDevice> inputDevices() = 0;
    // Whether the device still exists and runs; absent when that cannot be read.
    virtual std::optional<bool> deviceIsAlive(AudioDeviceId device) = 0;
    // Installs the one listener for changes of the default input; returns the status.
    // The listener runs on the system's own thread.
    virtual AudioStatus addDefaultInputListener(std::function<void()> listener) = 0;
};

// One playback stream of an application (a sink input), the unit the system-audio mix records.
struct PlaybackStream {
    std::uint32_t index = 0;    // the server's sink-input index
    std::int64_t processId = -1;  // -1 when unknown
    bool playing = false;       // not corked
    bool operator==(const PlaybackStream&) const = default;
};

// A sink the server lists, with its description (empty when it has none).
struct OutputSink {
    std::uint32_t index = 0;
    QString description;
    bool operator==(const OutputSink&) const = default;
};

// The output side of the sound server as the system-audio mix uses it: a null sink of ours whose
// monitor paces the mix, and one monitor record stream per playback stream we record, added and
// released one at a time while the mix runs. Calls that fail return a status (0 success, else a
// negative Pulse error). The mix block and the listeners run on the backend's own loop thread.
class SystemAudioBackend {
public:
    // One block of the mix: interleaved 32-bit float frames in the mix format, with the
    // CLOCK_MONOTONIC time of the block in nanoseconds.
    using MixBlock = std::function<void(std::span<const float> interleaved, std::uint64_t monotonicNanos)>;
    enum class Event {
        // A playback stream appeared or went away, or the server dropped one we record.
        streamsChanged,
        // The mix stopped on its own (its sink or the server connection went away).
        mixFailed,
    };

    virtual ~SystemAudioBackend() = default;

    // Playback streams known to the server; absent when the list cannot be read.
    virtual std::optional<std::vector<PlaybackStream>> playbackStreams() = 0;
    // Loads our null sink described `description` and starts the mix on its monitor; returns the
    // mix format (float32, interleaved). The mix holds no streams yet.
    virtual std::expected<AudioStreamFormat, AudioStatus> startMix(const QString& description, MixBlock block) = 0;
    // Releases every stream, stops the mix and unloads its sink; no block runs after it returns.
    virtual void stopMix() = 0;
    // Starts recording one playback stream into the running mix.
    virtual AudioStatus recordStream(std::uint32_t index) = 0;
    // Stops recording a stream; what was already received still reaches the mix.
    virtual void releaseStream(std::uint32_t index) = 0;
    // The streams the mix records now; one the server dropped is no longer among them.
    virtual std::vector<std::uint32_t> recordedStreams() = 0;
    // Every sink of the server; absent when the list cannot be read.
    virtual std::optional<std::vector<OutputSink>> sinks() = 0;
    // Unloads a sink a module of ours loaded (a left-over mix sink).
    virtual AudioStatus unloadSink(std::uint32_t index) = 0;

    // Installs the one listener; returns the status. A new server connection keeps it.
    virtual AudioStatus addListener(std::function<void(Event)> listener) = 0;
    virtual void removeListener() = 0;
};

}  // namespace quorix
