#include "capture/system_audio_tap_service.h"

#include "core/app_log.h"
#include "core/log_numbers.h"
#include "core/clock.h"
#include "capture/capture_diagnostics.h"
#include "platform/audio/pulse_system_audio_backend.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace quorix {

namespace {

constexpr std::uint32_t kTapUidSelector = 0x74756964;  // 'tuid'
const QString kAggregateName = QStringLiteral("Quorix System Audio");
const QString kTapName = QStringLiteral("Quorix System Audio Tap");
std::atomic<bool> hasLoggedFirstFrame{false};

SystemAudioTapError tapError(SystemAudioTapError::Kind kind, std::int32_t status = 0) {
    SystemAudioTapError error;
    error.kind = kind;
    error.status = status;
    return error;
}

double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

}  // namespace

SystemAudioTapService& SystemAudioTapService::shared() {
    static auto* service = new SystemAudioTapService(std::make_shared<PulseSystemAudioBackend>(),
                                                     QCoreApplication::applicationPid());
    return *service;
}

SystemAudioTapService::SystemAudioTapService(std::shared_ptr<SystemAudioBackend> backend, std::int64_t ownProcessId)
    : backend_(std::move(backend)), ownProcessId_(ownProcessId) {}

SystemAudioTapService::~SystemAudioTapService() {
    {
        std::lock_guard guard(delivery_->lock);
        delivery_->enabled = false;
        delivery_->generation += 1;
    }
    control_.sync([this] { teardownForStop(false); });
}

std::expected<void, SystemAudioTapError> SystemAudioTapService::start(BufferHandler handler) {
    std::int64_t generation = 0;
    {
        std::lock_guard guard(delivery_->lock);
        if (!delivery_->enabled) {
            delivery_->generation += 1;
            delivery_->enabled = true;
        }
        generation = delivery_->generation;
    }
    Result result;
    control_.sync([&] {
        BufferHandler wrapper;
        {
            std::lock_guard guard(delivery_->lock);
            if (!delivery_->enabled || delivery_->generation != generation) {
                result = std::unexpected(tapError(SystemAudioTapError::Kind::cancelled));
                return;
            }
        }
        wrapper = [delivery = delivery_, generation, handler](std::span<const float> samples, std::uint64_t hostTime) {
            std::lock_guard guard(delivery->lock);
            if (delivery->enabled && delivery->generation == generation) {
                handler(samples, hostTime);
            }
        };
        if (isCapturing_) {
            return;
        }
        bufferHandler_ = std::move(wrapper);
        destroyOrphanAggregates();
        installListeners();
        result = buildAndStart();
    });
    return result;
}

void SystemAudioTapService::stop(bool preservingHeardAudio) {
    std::lock_guard guard(delivery_->lock);
    delivery_->enabled = false;
    delivery_->generation += 1;
    control_.async([this, preservingHeardAudio] { teardownForStop(preservingHeardAudio); });
}

void SystemAudioTapService::teardownForStop(bool preservingHeardAudio) {
    removeListeners();
    stopWatchdog();
    everHeardAudioThisSession_ = preservingHeardAudio && everHeardAudioThisSession_;
    if (rebuildWorkItem_) {
        rebuildWorkItem_->cancel();
        rebuildWorkItem_.reset();
    }
    rebuildAttempt_ = 0;
    const bool wasCapturing = isCapturing_;
    teardown();
    bufferHandler_ = nullptr;
    if (wasCapturing) {
        qCInfo(AppLog::audio()) << "System audio tap stopped";
    }
}

SystemAudioTapService::Result SystemAudioTapService::buildAndStart() {
    if (auto built = buildProcessTap(); !built) return built;
    if (auto built = buildAggregateDevice(); !built) return built;
    if (auto built = readFormatAndBuildConverter(); !built) return built;
    if (auto built = registerIoBlock(); !built) return built;
    if (!ioProcID_) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::notInitialized));
    }
    if (const AudioStatus status = backend_->startDevice(aggregateDeviceID_, *ioProcID_); status != 0) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::startFailed, status));
    }
    isCapturing_ = true;
    {
        std::lock_guard guard(silenceLock_);
        tapStartedAt_ = Clock::shared()->now();
        lastNonZeroBufferAt_.reset();
    }
    startWatchdog();
    qCInfo(AppLog::audio()).noquote()
        << QStringLiteral("System audio tap started — %1, %2 channels, mixing %3 playback stream(s)")
               .arg(LogNumbers::hertz(tapStreamFormat_.sampleRate))
               .arg(tapStreamFormat_.channelsPerFrame)
               .arg(tappedProcessObjects_.size());
    return {};
}

std::vector<AudioObjectId> SystemAudioTapService::otherProcessObjects() {
    std::vector<AudioObjectId> others;
    for (const auto& object : backend_->processObjects()) {
        if (object.processId != ownProcessId_) {
            others.push_back(object.id);
        }
    }
    return others;
}

SystemAudioTapService::Result SystemAudioTapService::buildProcessTap() {
    const std::vector<AudioObjectId> others = otherProcessObjects();
    if (others.empty()) {
        tappedProcessObjects_.clear();
        return std::unexpected(tapError(SystemAudioTapError::Kind::noTappableProcesses));
    }
    ProcessTapDescription description;
    description.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    description.name = kTapName;
    description.processes = others;
    description.muted = false;
    description.privateTap = false;
    description.exclusive = false;
    description.mixdownToStereo = true;
    tappedProcessObjects_ = others;
    AudioObjectId tap = 0;
    if (const AudioStatus status = backend_->createProcessTap(description, &tap); status != 0) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::tapCreationFailed, status));
    }
    processTapID_ = tap;
    return {};
}

SystemAudioTapService::Result SystemAudioTapService::buildAggregateDevice() {
    QString tapUid;
    if (const AudioStatus status = backend_->readTapUid(processTapID_, &tapUid); status != 0 || tapUid.isEmpty()) {
        SystemAudioTapError error = tapError(SystemAudioTapError::Kind::propertyReadFailed, status);
        error.selector = kTapUidSelector;
        return std::unexpected(error);
    }
    AudioObjectId output = 0;
    if (const AudioStatus status = backend_->readDefaultOutputDevice(&output); status != 0) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::defaultOutputDeviceFailed, status));
    }
    QString outputUid;
    if (const AudioStatus status = backend_->readDeviceUid(output, &outputUid); status != 0) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::defaultOutputDeviceFailed, status));
    }
    if (outputUid.isEmpty()) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::defaultOutputDeviceFailed, 0));
    }
    AggregateDeviceDescription description;
    description.uid = QStringLiteral("com.quorix.app.tap.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    description.name = kAggregateName;
    description.mainSubDeviceUid = outputUid;
    description.tapUid = tapUid;
    description.privateDevice = true;
    description.driftCompensation = true;
    AudioObjectId device = 0;
    if (const AudioStatus status = backend_->createAggregateDevice(description, &device); status != 0) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::aggregateCreationFailed, status));
    }
    aggregateDeviceID_ = device;
    return {};
}

SystemAudioTapService::Result SystemAudioTapService::readFormatAndBuildConverter() {
    TapStreamFormat format;
    if (const AudioStatus status = backend_->readTapFormat(processTapID_, &format); status != 0) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::formatReadFailed, status));
    }
    tapStreamFormat_ = format;
    const bool isFloat32 = (format.formatFlags & TapStreamFormat::kFormatFlagIsFloat) != 0 && format.bitsPerChannel == 32;
    if (!(format.sampleRate > 0) || format.channelsPerFrame == 0 || !isFloat32) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::formatConversionFailed));
    }
    sourceFormat_ = AudioStreamFormat{format.sampleRate, format.channelsPerFrame};
    QString error;
    converter_ = PipelineConverter::create(*sourceFormat_, &error);
    return {};
}

SystemAudioTapService::Result SystemAudioTapService::registerIoBlock() {
    SystemAudioBackend::IoProcHandle handle = 0;
    const AudioStatus status = backend_->createIoProc(
        aggregateDeviceID_, [this](const TapIoCycle& cycle) { ioCycle(cycle); }, &handle);
    if (status != 0 || handle == 0) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::ioProcCreationFailed, status));
    }
    ioProcID_ = handle;
    return {};
}

void SystemAudioTapService::teardown() {
    if (ioProcID_ && aggregateDeviceID_ != 0) {
        backend_->stopDevice(aggregateDeviceID_, *ioProcID_);
        backend_->destroyIoProc(aggregateDeviceID_, *ioProcID_);
    }
    ioProcID_.reset();
    if (aggregateDeviceID_ != 0) {
        backend_->destroyAggregateDevice(aggregateDeviceID_);
        aggregateDeviceID_ = 0;
    }
    if (processTapID_ != 0) {
        backend_->destroyProcessTap(processTapID_);
        processTapID_ = 0;
    }
    converter_.reset();
    sourceFormat_.reset();
    isCapturing_ = false;
}

void SystemAudioTapService::destroyOrphanAggregates() {
    std::vector<AudioObjectId> orphans;
    for (const auto& [device, name] : backend_->deviceNames()) {
        if (name && *name == kAggregateName) {
            orphans.push_back(device);
        }
    }
    if (orphans.empty()) {
        return;
    }
    for (const AudioObjectId device : orphans) {
        if (const AudioStatus status = backend_->destroyAggregateDevice(device); status != 0) {
            qCCritical(AppLog::audio()).noquote()
                << QStringLiteral("Failed to remove left-over Quorix System Audio sink %1: status=%2").arg(device).arg(status);
        }
    }
    qCInfo(AppLog::audio()).noquote() << QStringLiteral("Removed %1 left-over Quorix System Audio sink(s)").arg(orphans.size());
}

void SystemAudioTapService::installListeners() {
    if (!deviceListenerInstalled_) {
        const AudioStatus status = backend_->addDefaultOutputListener([this] {
            control_.async([this] { scheduleRebuild(QStringLiteral("default output device changed"), false, kOutputChangeDelay); });
        });
        if (status == 0) {
            deviceListenerInstalled_ = true;
        } else {
            qCCritical(AppLog::audio()).noquote()
                << QStringLiteral("Failed to install default-output listener: status=%1").arg(status);
        }
    }
    if (!processListListenerInstalled_) {
        const AudioStatus status = backend_->addProcessListListener([this] {
            control_.async([this] { scheduleRebuild(QStringLiteral("audio process list changed"), true, kProcessListChangeDelay); });
        });
        if (status == 0) {
            processListListenerInstalled_ = true;
        } else {
            qCCritical(AppLog::audio()).noquote()
                << QStringLiteral("Failed to install process-list listener: status=%1").arg(status);
        }
    }
}

void SystemAudioTapService::removeListeners() {
    if (deviceListenerInstalled_) {
        backend_->removeDefaultOutputListener();
        deviceListenerInstalled_ = false;
    }
    if (processListListenerInstalled_) {
        backend_->removeProcessListListener();
        processListListenerInstalled_ = false;
    }
}

void SystemAudioTapService::scheduleRebuild(const QString& reason, bool processListChange, double delay) {
    if (isRebuilding_) {
        return;
    }
    if (rebuildWorkItem_) {
        rebuildWorkItem_->cancel();
    }
    rebuildWorkItem_ = control_.after(delay, [this, reason, processListChange] { performRebuild(reason, processListChange); });
}

void SystemAudioTapService::performRebuild(const QString& reason, bool processListChange) {
    if (!bufferHandler_) {
        return;
    }
    const QDateTime now = Clock::shared()->now();
    if (processListChange) {
        std::vector<AudioObjectId> others = otherProcessObjects();
        std::vector<AudioObjectId> tapped = tappedProcessObjects_;
        std::sort(others.begin(), others.end());
        std::sort(tapped.begin(), tapped.end());
        if (others == tapped) {
            return;
        }
        if (lastProcessListRebuildAt_) {
            const double elapsed = secondsBetween(*lastProcessListRebuildAt_, now);
            if (elapsed < kProcessListRebuildSpacing) {
                scheduleRebuild(reason, true, kProcessListRebuildSpacing - elapsed);
                return;
            }
        }
        lastProcessListRebuildAt_ = now;
    }
    rebuildAttempt_ = 0;
    lastRebuildReason_ = reason;
    qCInfo(AppLog::audio()).noquote() << reason + QStringLiteral(" — rebuilding system audio tap");
    leaveCaptureBreadcrumb(BreadcrumbLevel::info, QStringLiteral("audio.tap"), reason + QStringLiteral(" — rebuilding tap"));
    rebuild();
}

void SystemAudioTapService::rebuild() {
    isRebuilding_ = true;
    teardown();
    const Result result = buildAndStart();
    if (result) {
        rebuildAttempt_ = 0;
        leaveCaptureBreadcrumb(BreadcrumbLevel::info, QStringLiteral("audio.tap"),
                               QStringLiteral("tap rebuilt (%1 processes)").arg(tappedProcessObjects_.size()));
        sendMessage(std::nullopt);
    } else {
        const std::int64_t attempt = rebuildAttempt_;
        const QString description = result.error().description();
        if (attempt <= 2) {
            static constexpr double kDelays[] = {2.0, 5.0, 15.0};
            const double delay = kDelays[attempt];
            rebuildAttempt_ = attempt + 1;
            qCCritical(AppLog::audio()).noquote()
                << QStringLiteral("Tap rebuild attempt %1 failed: %2 — retrying in %3")
                       .arg(attempt + 1)
                       .arg(description, LogNumbers::seconds(delay));
            leaveCaptureBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("audio.tap"),
                                   QStringLiteral("tap rebuild attempt %1 failed; retry in %2s")
                                       .arg(attempt + 1)
                                       .arg(static_cast<int>(delay)));
            rebuildWorkItem_ = control_.after(delay, [this] {
                if (bufferHandler_) {
                    rebuild();
                }
            });
        } else {
            rebuildAttempt_ = 0;
            qCCritical(AppLog::audio()).noquote() << "Tap rebuild exhausted:" << description;
            reportCaptureError(result.error().reportable(), QStringLiteral("audio.tap.rebuild"));
            sendMessage(QStringLiteral("System audio stopped after ") + lastRebuildReason_ + QStringLiteral(": ") + description);
        }
    }
    isRebuilding_ = false;
}

void SystemAudioTapService::startWatchdog() {
    if (silenceTimer_) {
        return;
    }
    armWatchdog(kWatchdogPeriod);
}

void SystemAudioTapService::armWatchdog(double delay) {
    silenceTimer_ = control_.after(delay, [this] {
        armWatchdog(kWatchdogPeriod);
        watchdogTick();
    });
}

void SystemAudioTapService::stopWatchdog() {
    if (silenceTimer_) {
        silenceTimer_->cancel();
        silenceTimer_.reset();
    }
    silenceRebuildCount_ = 0;
    lastSilenceRebuildAt_.reset();
    {
        std::lock_guard guard(silenceLock_);
        lastOtherOutputSeenAt_.reset();
    }
    silenceSurfaced_ = false;
}

bool SystemAudioTapService::otherProcessRunsOutput() {
    for (const auto& object : backend_->processObjects()) {
        if (object.processId == ownProcessId_) {
            continue;
        }
        if (object.runningOutput.value_or(false)) {
            return true;
        }
    }
    return false;
}

void SystemAudioTapService::watchdogTick() {
    if (!isCapturing_ || !bufferHandler_) {
        return;
    }
    std::optional<QDateTime> lastNonZero;
    std::optional<QDateTime> startedAt;
    {
        std::lock_guard guard(silenceLock_);
        lastNonZero = lastNonZeroBufferAt_;
        startedAt = tapStartedAt_;
    }
    if (lastNonZero) {
        everHeardAudioThisSession_ = true;
    }
    const QDateTime now = Clock::shared()->now();
    const bool otherOutput = otherProcessRunsOutput();
    std::optional<QDateTime> lastOtherOutput;
    {
        std::lock_guard guard(silenceLock_);
        if (otherOutput) {
            lastOtherOutputSeenAt_ = now;
        }
        lastOtherOutput = lastOtherOutputSeenAt_;
    }
    if (lastNonZero && (!lastSilenceRebuildAt_ || *lastNonZero > *lastSilenceRebuildAt_)) {
        if (silenceRebuildCount_ > 0 || silenceSurfaced_) {
            qCInfo(AppLog::audio()).noquote()
                << QStringLiteral("System audio tap delivering audio again after %1 silence rebuild(s)").arg(silenceRebuildCount_);
            leaveCaptureBreadcrumb(BreadcrumbLevel::info, QStringLiteral("audio.tap"), QStringLiteral("tap delivering audio again"));
            if (silenceSurfaced_) {
                sendMessage(std::nullopt);
            }
        }
        silenceRebuildCount_ = 0;
        silenceSurfaced_ = false;
        return;
    }
    if (silenceSurfaced_) {
        return;
    }
    const QDateTime reference = lastNonZero ? *lastNonZero : (startedAt ? *startedAt : now);
    const double silent = secondsBetween(reference, now);
    const bool outputSinceReference = lastOtherOutput && *lastOtherOutput > reference;
    if (silent < kSilenceThreshold || !outputSinceReference) {
        return;
    }
    if (silenceRebuildCount_ >= 3) {
        if (!everHeardAudioThisSession_) {
            silenceSurfaced_ = true;
            SystemAudioTapError error = tapError(SystemAudioTapError::Kind::silentDelivery);
            error.seconds = silent;
            error.rebuilds = silenceRebuildCount_;
            qCCritical(AppLog::audio()).noquote() << error.description();
            reportCaptureError(error.reportable(), QStringLiteral("audio.tap.silent"),
                               {{QStringLiteral("silentSeconds"), static_cast<qint64>(silent)},
                                {QStringLiteral("rebuilds"), static_cast<qint64>(silenceRebuildCount_)},
                                {QStringLiteral("tappedProcesses"), static_cast<qint64>(tappedProcessObjects_.size())}});
            sendMessage(QStringLiteral("System audio is silent — the sound server is delivering no sound to Quorix even "
                                       "though another app is playing. Try switching the output device in your Sound "
                                       "settings, or restart Quorix."));
            return;
        }
        if (!lastSilenceRebuildAt_ || secondsBetween(*lastSilenceRebuildAt_, now) < kSilenceRebuildSpacing) {
            return;
        }
    }
    silenceRebuildCount_ += 1;
    lastSilenceRebuildAt_ = now;
    const qint64 silentWhole = static_cast<qint64>(silent);
    qCCritical(AppLog::audio()).noquote()
        << QStringLiteral("System audio tap silent for %1 s while another application is playing — rebuilding (attempt %2)")
               .arg(silentWhole)
               .arg(silenceRebuildCount_);
    leaveCaptureBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("audio.tap"),
                           QStringLiteral("tap silent %1s while output running; rebuild #%2").arg(silentWhole).arg(silenceRebuildCount_));
    if (rebuildWorkItem_) {
        rebuildWorkItem_->cancel();
        rebuildWorkItem_.reset();
    }
    rebuildAttempt_ = 0;
    lastRebuildReason_ = QStringLiteral("silent tap");
    rebuild();
}

void SystemAudioTapService::ioCycle(const TapIoCycle& cycle) {
    if (!sourceFormat_ || !converter_ || !bufferHandler_ || cycle.buffers.empty()) {
        return;
    }
    const TapInputBuffer& first = cycle.buffers[0];
    const std::uint32_t bytesPerFrame = tapStreamFormat_.bytesPerFrame;
    if (bytesPerFrame == 0 || first.byteSize < bytesPerFrame) {
        return;
    }
    const std::uint32_t frames = first.byteSize / bytesPerFrame;
    const bool isFloat = (tapStreamFormat_.formatFlags & TapStreamFormat::kFormatFlagIsFloat) != 0;
    if (isFloat && tapStreamFormat_.bitsPerChannel == 32 && first.byteSize >= 4 && first.data != nullptr) {
        const auto* samples = static_cast<const float*>(first.data);
        const std::size_t count = first.byteSize / 4;
        float peak = 0;
        for (std::size_t i = 0; i < count; ++i) {
            peak = std::max(peak, std::fabs(samples[i]));
        }
        if (peak > 0) {
            std::lock_guard guard(silenceLock_);
            lastNonZeroBufferAt_ = Clock::shared()->now();
        }
    }
    const bool planar = (tapStreamFormat_.formatFlags & TapStreamFormat::kFormatFlagIsNonInterleaved) != 0;
    const std::uint32_t channels = tapStreamFormat_.channelsPerFrame;
    if (!hasLoggedFirstFrame.exchange(true)) {
        qCInfo(AppLog::audio()).noquote()
            << QStringLiteral("Tap delivering audio: %1 frames/cycle, %2 buffer(s), %3ch, flags=%4, copy=%5")
                   .arg(frames)
                   .arg(cycle.buffers.size())
                   .arg(channels)
                   .arg(tapStreamFormat_.formatFlags)
                   .arg(planar ? QStringLiteral("planar") : QStringLiteral("interleaved"));
    }
    // The source buffer, interleaved for the converter.
    sourceSamples_.assign(static_cast<std::size_t>(frames) * channels, 0.0f);
    if (planar) {
        for (std::uint32_t channel = 0; channel < channels && channel < cycle.buffers.size(); ++channel) {
            const TapInputBuffer& input = cycle.buffers[channel];
            if (input.data == nullptr) {
                continue;
            }
            const auto* samples = static_cast<const float*>(input.data);
            const std::uint32_t available = std::min<std::uint32_t>(frames, input.byteSize / 4);
            for (std::uint32_t frame = 0; frame < available; ++frame) {
                sourceSamples_[static_cast<std::size_t>(frame) * channels + channel] = samples[frame];
            }
        }
    } else if (first.data != nullptr) {
        const std::size_t bytes = std::min<std::size_t>(first.byteSize, sourceSamples_.size() * sizeof(float));
        std::memcpy(sourceSamples_.data(), first.data, bytes);
    }
    const std::uint32_t capacity = converter_->outputCapacity(frames);
    outputSamples_.resize(capacity);
    QString error;
    const std::int64_t produced = converter_->convert(sourceSamples_.data(), frames, outputSamples_.data(), capacity, &error);
    if (produced < 0) {
        qCCritical(AppLog::audio()).noquote() << "Tap converter error:" << error;
        return;
    }
    if (produced == 0) {
        return;
    }
    bufferHandler_(std::span<const float>(outputSamples_.data(), static_cast<std::size_t>(produced)),
                   cycle.hostTimeValid ? cycle.hostTimeNanos : 0);
}

void SystemAudioTapService::sendMessage(std::optional<QString> message) {
    MessageHandler handler;
    {
        std::lock_guard guard(messageMutex_);
        handler = messageHandler_;
    }
    if (handler) {
        handler(std::move(message));
    }
}

void SystemAudioTapService::setMessageHandler(MessageHandler handler) {
    std::lock_guard guard(messageMutex_);
    messageHandler_ = std::move(handler);
}

void SystemAudioTapService::tick() {
    control_.sync([this] { control_.runDueWork(); });
}

void SystemAudioTapService::waitUntilIdle() {
    control_.sync([] {});
}

std::optional<QDateTime> SystemAudioTapService::lastOtherOutputSeenAt() const {
    std::lock_guard guard(silenceLock_);
    return lastOtherOutputSeenAt_;
}

bool SystemAudioTapService::isCapturing() {
    bool value = false;
    control_.sync([&] { value = isCapturing_; });
    return value;
}

std::vector<AudioObjectId> SystemAudioTapService::tappedProcessObjects() {
    std::vector<AudioObjectId> value;
    control_.sync([&] { value = tappedProcessObjects_; });
    return value;
}

std::int64_t SystemAudioTapService::silenceRebuildCount() {
    std::int64_t value = 0;
    control_.sync([&] { value = silenceRebuildCount_; });
    return value;
}

bool SystemAudioTapService::everHeardAudioThisSession() {
    bool value = false;
    control_.sync([&] { value = everHeardAudioThisSession_; });
    return value;
}

}  // namespace quorix
