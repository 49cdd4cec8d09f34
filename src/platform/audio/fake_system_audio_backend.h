#pragma once

#include "platform/audio/audio_backend.h"

#include <map>
#include <mutex>
#include <vector>

namespace quorix {

// A scriptable system-audio side for tests: playback streams, a failing status for any build
// step, left-over devices, listener triggers, and I/O cycles pushed by the test.
class FakeSystemAudioBackend final : public SystemAudioBackend {
public:
    enum class Step {
        createProcessTap,
        readTapUid,
        readTapFormat,
        readDefaultOutputDevice,
        readDeviceUid,
        createAggregateDevice,
        createIoProc,
        startDevice,
        destroyAggregateDevice,
        addDefaultOutputListener,
        addProcessListListener,
    };

    std::vector<AudioProcessObject> processObjects() override;
    AudioStatus createProcessTap(const ProcessTapDescription& description, AudioObjectId* tap) override;
    AudioStatus readTapUid(AudioObjectId tap, QString* uid) override;
    AudioStatus readTapFormat(AudioObjectId tap, TapStreamFormat* format) override;
    AudioStatus readDefaultOutputDevice(AudioObjectId* device) override;
    AudioStatus readDeviceUid(AudioObjectId device, QString* uid) override;
    AudioStatus createAggregateDevice(const AggregateDeviceDescription& description,
                                      AudioObjectId* device) override;
    AudioStatus createIoProc(AudioObjectId device, IoBlock block, IoProcHandle* handle) override;
    AudioStatus startDevice(AudioObjectId device, IoProcHandle handle) override;
    AudioStatus stopDevice(AudioObjectId device, IoProcHandle handle) override;
    AudioStatus destroyIoProc(AudioObjectId device, IoProcHandle handle) override;
    AudioStatus destroyAggregateDevice(AudioObjectId device) override;
    AudioStatus destroyProcessTap(AudioObjectId tap) override;
    std::vector<std::pair<AudioObjectId, std::optional<QString>>> deviceNames() override;
    AudioStatus addDefaultOutputListener(std::function<void()> listener) override;
    void removeDefaultOutputListener() override;
    AudioStatus addProcessListListener(std::function<void()> listener) override;
    void removeProcessListListener() override;

    // Script.
    void setProcesses(std::vector<AudioProcessObject> processes);
    // A step's status; 0 restores success. `times` failures, then success again (-1 = always).
    void failStep(Step step, AudioStatus status, int times = -1);
    void setTapFormat(const TapStreamFormat& format);
    // A device the server lists, e.g. a left-over aggregate.
    void addDevice(AudioObjectId id, std::optional<QString> name);

    // Drive.
    // Runs the I/O block once, as the device's I/O thread would; false when nothing runs.
    bool runCycle(const std::vector<float>& interleavedOrFirstChannel, std::vector<std::vector<float>> moreBuffers = {},
                  std::uint64_t hostTime = 1, bool hostTimeValid = true);
    void triggerDefaultOutputChange();
    void triggerProcessListChange();

    // Observe.
    bool running() const;
    int aggregateCreations() const;
    int tapCreations() const;
    std::vector<AudioObjectId> destroyedDevices() const;
    ProcessTapDescription lastTapDescription() const;
    AggregateDeviceDescription lastAggregateDescription() const;
    bool hasListeners() const;

private:
    AudioStatus stepStatus(Step step);

    mutable std::mutex mutex_;
    std::mutex cycleMutex_;
    std::vector<AudioProcessObject> processes_;
    std::map<Step, std::pair<AudioStatus, int>> failures_;
    TapStreamFormat tapFormat_{48000, TapStreamFormat::kFormatFlagIsFloat | TapStreamFormat::kFormatFlagIsPacked, 8, 2, 32};
    std::map<AudioObjectId, std::optional<QString>> devices_{{1, QStringLiteral("Speakers")}};
    AudioObjectId defaultOutput_ = 1;
    std::map<AudioObjectId, bool> taps_;
    std::map<IoProcHandle, IoBlock> ioProcs_;
    IoProcHandle runningHandle_ = 0;
    AudioObjectId nextId_ = 100;
    int aggregateCreations_ = 0;
    int tapCreations_ = 0;
    std::vector<AudioObjectId> destroyed_;
    ProcessTapDescription lastTap_;
    AggregateDeviceDescription lastAggregate_;
    std::function<void()> outputListener_;
    std::function<void()> processListener_;
};

}  // namespace quorix
