#pragma once

#include "platform/audio/audio_types.h"

#include <expected>
#include <functional>
#include <memory>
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
    virtual AudioObjectId defaultInputDeviceId() = 0;
    // Input devices with at least one channel, monitors of outputs left out, in server order.
    virtual std::vector<AudioInputDevice> inputDevices() = 0;
    // Whether the device still exists and runs; absent when that cannot be read.
    virtual std::optional<bool> deviceIsAlive(AudioObjectId device) = 0;
    // Installs the one listener for changes of the default input; returns the status.
    // The listener runs on the system's own thread.
    virtual AudioStatus addDefaultInputListener(std::function<void()> listener) = 0;
};

// One playback stream of an application, the unit the system-audio tap mixes.
struct AudioProcessObject {
    AudioObjectId id = 0;
    std::int64_t processId = -1;  // -1 when unknown
    std::optional<bool> runningOutput;  // absent when it cannot be read
};

struct ProcessTapDescription {
    QString name;
    QString uuid;
    std::vector<AudioObjectId> processes;
    bool mixdownToStereo = true;
    bool muted = false;
    bool privateTap = false;
    bool exclusive = false;
};

struct AggregateDeviceDescription {
    QString uid;
    QString name;
    QString mainSubDeviceUid;
    QString tapUid;
    bool privateDevice = true;
    bool driftCompensation = true;
};

// The output side of the sound server, one call per step of building the system-audio tap.
// Every call returns a status (0 success). Listeners run on the backend's own thread; the I/O
// block runs on the backend's I/O thread.
class SystemAudioBackend {
public:
    using IoBlock = std::function<void(const TapIoCycle&)>;
    using IoProcHandle = std::uint64_t;

    virtual ~SystemAudioBackend() = default;

    // Playback streams known to the server; empty when the list cannot be read.
    virtual std::vector<AudioProcessObject> processObjects() = 0;
    virtual AudioStatus createProcessTap(const ProcessTapDescription& description, AudioObjectId* tap) = 0;
    virtual AudioStatus readTapUid(AudioObjectId tap, QString* uid) = 0;
    virtual AudioStatus readTapFormat(AudioObjectId tap, TapStreamFormat* format) = 0;
    virtual AudioStatus readDefaultOutputDevice(AudioObjectId* device) = 0;
    virtual AudioStatus readDeviceUid(AudioObjectId device, QString* uid) = 0;
    virtual AudioStatus createAggregateDevice(const AggregateDeviceDescription& description,
                                              AudioObjectId* device) = 0;
    virtual AudioStatus createIoProc(AudioObjectId device, IoBlock block, IoProcHandle* handle) = 0;
    virtual AudioStatus startDevice(AudioObjectId device, IoProcHandle handle) = 0;
    virtual AudioStatus stopDevice(AudioObjectId device, IoProcHandle handle) = 0;
    virtual AudioStatus destroyIoProc(AudioObjectId device, IoProcHandle handle) = 0;
    virtual AudioStatus destroyAggregateDevice(AudioObjectId device) = 0;
    virtual AudioStatus destroyProcessTap(AudioObjectId tap) = 0;
    // Devices that could hold a left-over aggregate, with their names (absent when unreadable).
    virtual std::vector<std::pair<AudioObjectId, std::optional<QString>>> deviceNames() = 0;

    virtual AudioStatus addDefaultOutputListener(std::function<void()> listener) = 0;
    virtual void removeDefaultOutputListener() = 0;
    virtual AudioStatus addProcessListListener(std::function<void()> listener) = 0;
    virtual void removeProcessListListener() = 0;
};

}  // namespace quorix
