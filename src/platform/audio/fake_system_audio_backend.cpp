#include "platform/audio/fake_system_audio_backend.h"

namespace quorix {

AudioStatus FakeSystemAudioBackend::stepStatus(Step step) {
    const auto found = failures_.find(step);
    if (found == failures_.end() || found->second.first == 0) {
        return 0;
    }
    auto& [status, times] = found->second;
    if (times == 0) {
        return 0;
    }
    if (times > 0) {
        --times;
    }
    return status;
}

std::vector<AudioProcessObject> FakeSystemAudioBackend::processObjects() {
    std::lock_guard guard(mutex_);
    return processes_;
}

AudioStatus FakeSystemAudioBackend::createProcessTap(const ProcessTapDescription& description, AudioObjectId* tap) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::createProcessTap)) {
        return status;
    }
    lastTap_ = description;
    ++tapCreations_;
    *tap = nextId_++;
    taps_[*tap] = true;
    return 0;
}

AudioStatus FakeSystemAudioBackend::readTapUid(AudioObjectId tap, QString* uid) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::readTapUid)) {
        return status;
    }
    *uid = QStringLiteral("tap-%1").arg(tap);
    return 0;
}

AudioStatus FakeSystemAudioBackend::readTapFormat(AudioObjectId, TapStreamFormat* format) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::readTapFormat)) {
        return status;
    }
    *format = tapFormat_;
    return 0;
}

AudioStatus FakeSystemAudioBackend::readDefaultOutputDevice(AudioObjectId* device) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::readDefaultOutputDevice)) {
        return status;
    }
    *device = defaultOutput_;
    return 0;
}

AudioStatus FakeSystemAudioBackend::readDeviceUid(AudioObjectId device, QString* uid) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::readDeviceUid)) {
        return status;
    }
    *uid = QStringLiteral("device-%1").arg(device);
    return 0;
}

AudioStatus FakeSystemAudioBackend::createAggregateDevice(const AggregateDeviceDescription& description,
                                                          AudioObjectId* device) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::createAggregateDevice)) {
        return status;
    }
    lastAggregate_ = description;
    ++aggregateCreations_;
    *device = nextId_++;
    devices_[*device] = description.name;
    return 0;
}

AudioStatus FakeSystemAudioBackend::createIoProc(AudioObjectId, IoBlock block, IoProcHandle* handle) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::createIoProc)) {
        return status;
    }
    *handle = nextId_++;
    ioProcs_[*handle] = std::move(block);
    return 0;
}

AudioStatus FakeSystemAudioBackend::startDevice(AudioObjectId, IoProcHandle handle) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::startDevice)) {
        return status;
    }
    runningHandle_ = handle;
    return 0;
}

AudioStatus FakeSystemAudioBackend::stopDevice(AudioObjectId, IoProcHandle handle) {
    std::scoped_lock guard(cycleMutex_, mutex_);
    if (runningHandle_ == handle) {
        runningHandle_ = 0;
    }
    return 0;
}

AudioStatus FakeSystemAudioBackend::destroyIoProc(AudioObjectId, IoProcHandle handle) {
    std::scoped_lock guard(cycleMutex_, mutex_);
    ioProcs_.erase(handle);
    if (runningHandle_ == handle) {
        runningHandle_ = 0;
    }
    return 0;
}

AudioStatus FakeSystemAudioBackend::destroyAggregateDevice(AudioObjectId device) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::destroyAggregateDevice)) {
        return status;
    }
    devices_.erase(device);
    destroyed_.push_back(device);
    return 0;
}

AudioStatus FakeSystemAudioBackend::destroyProcessTap(AudioObjectId tap) {
    std::lock_guard guard(mutex_);
    taps_.erase(tap);
    return 0;
}

std::vector<std::pair<AudioObjectId, std::optional<QString>>> FakeSystemAudioBackend::deviceNames() {
    std::lock_guard guard(mutex_);
    return {devices_.begin(), devices_.end()};
}

AudioStatus FakeSystemAudioBackend::addDefaultOutputListener(std::function<void()> listener) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::addDefaultOutputListener)) {
        return status;
    }
    outputListener_ = std::move(listener);
    return 0;
}

void FakeSystemAudioBackend::removeDefaultOutputListener() {
    std::lock_guard guard(mutex_);
    outputListener_ = nullptr;
}

AudioStatus FakeSystemAudioBackend::addProcessListListener(std::function<void()> listener) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::addProcessListListener)) {
        return status;
    }
    processListener_ = std::move(listener);
    return 0;
}

void FakeSystemAudioBackend::removeProcessListListener() {
    std::lock_guard guard(mutex_);
    processListener_ = nullptr;
}

void FakeSystemAudioBackend::setProcesses(std::vector<AudioProcessObject> processes) {
    std::lock_guard guard(mutex_);
    processes_ = std::move(processes);
}

void FakeSystemAudioBackend::failStep(Step step, AudioStatus status, int times) {
    std::lock_guard guard(mutex_);
    failures_[step] = {status, times};
}

void FakeSystemAudioBackend::setTapFormat(const TapStreamFormat& format) {
    std::lock_guard guard(mutex_);
    tapFormat_ = format;
}

void FakeSystemAudioBackend::addDevice(AudioObjectId id, std::optional<QString> name) {
    std::lock_guard guard(mutex_);
    devices_[id] = std::move(name);
}

bool FakeSystemAudioBackend::runCycle(const std::vector<float>& first, std::vector<std::vector<float>> more,
                                      std::uint64_t hostTime, bool hostTimeValid) {
    std::lock_guard cycle(cycleMutex_);
    IoBlock block;
    std::uint32_t channels = 0;
    {
        std::lock_guard guard(mutex_);
        const auto found = ioProcs_.find(runningHandle_);
        if (runningHandle_ == 0 || found == ioProcs_.end()) {
            return false;
        }
        block = found->second;
        channels = (tapFormat_.formatFlags & TapStreamFormat::kFormatFlagIsNonInterleaved) ? 1 : tapFormat_.channelsPerFrame;
    }
    std::vector<TapInputBuffer> buffers;
    buffers.push_back({first.data(), static_cast<std::uint32_t>(first.size() * sizeof(float)), channels});
    for (const auto& buffer : more) {
        buffers.push_back({buffer.data(), static_cast<std::uint32_t>(buffer.size() * sizeof(float)), 1});
    }
    block(TapIoCycle{buffers, hostTime, hostTimeValid});
    return true;
}

void FakeSystemAudioBackend::triggerDefaultOutputChange() {
    std::function<void()> listener;
    {
        std::lock_guard guard(mutex_);
        listener = outputListener_;
    }
    if (listener) listener();
}

void FakeSystemAudioBackend::triggerProcessListChange() {
    std::function<void()> listener;
    {
        std::lock_guard guard(mutex_);
        listener = processListener_;
    }
    if (listener) listener();
}

bool FakeSystemAudioBackend::running() const {
    std::lock_guard guard(mutex_);
    return runningHandle_ != 0;
}

int FakeSystemAudioBackend::aggregateCreations() const {
    std::lock_guard guard(mutex_);
    return aggregateCreations_;
}

int FakeSystemAudioBackend::tapCreations() const {
    std::lock_guard guard(mutex_);
    return tapCreations_;
}

std::vector<AudioObjectId> FakeSystemAudioBackend::destroyedDevices() const {
    std::lock_guard guard(mutex_);
    return destroyed_;
}

ProcessTapDescription FakeSystemAudioBackend::lastTapDescription() const {
    std::lock_guard guard(mutex_);
    return lastTap_;
}

AggregateDeviceDescription FakeSystemAudioBackend::lastAggregateDescription() const {
    std::lock_guard guard(mutex_);
    return lastAggregate_;
}

bool FakeSystemAudioBackend::hasListeners() const {
    std::lock_guard guard(mutex_);
    return outputListener_ && processListener_;
}

}  // namespace quorix
