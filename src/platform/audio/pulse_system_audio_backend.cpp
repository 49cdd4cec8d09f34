#include "platform/audio/pulse_system_audio_backend.h"

#include "platform/audio/pulse_queries.h"

#include <QRegularExpression>

#include <ctime>
#include <optional>

namespace quorix {

namespace {

// Every sink we load to stand for the system-audio device is named with this prefix.
constexpr const char* kAggregateSinkPrefix = "quorix_system_audio_";

constexpr std::uint32_t kTapChannels = 2;
constexpr double kPrefillSeconds = 0.05;
constexpr double kMaxBufferedSeconds = 3.0;
constexpr pa_usec_t kFragmentMicros = 10000;

std::uint64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

pa_sample_spec tapSpec(std::uint32_t rate) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = rate;
    spec.channels = kTapChannels;
    return spec;
}

pa_stream* newRecordStream(pa_context* context, const char* name, std::uint32_t rate) {
    const pa_sample_spec spec = tapSpec(rate);
    pa_channel_map map{};
    pa_channel_map_init_stereo(&map);
    return pa_stream_new(context, name, &spec, &map);
}

}  // namespace

PulseSystemAudioBackend::PulseSystemAudioBackend() = default;

PulseSystemAudioBackend::~PulseSystemAudioBackend() {
    if (connected_) {
        PulseLock guard(connection_);
        stopRunningLocked();
        outputListener_ = nullptr;
        processListener_ = nullptr;
    }
    connection_.close();
}

bool PulseSystemAudioBackend::ensureConnected() {
    connected_ = connection_.ensureConnected().has_value();
    return connected_;
}

std::vector<AudioProcessObject> PulseSystemAudioBackend::processObjects() {
    std::vector<AudioProcessObject> objects;
    if (!ensureConnected()) {
        return objects;
    }
    const auto streams = pulse::playbackStreams(connection_);
    if (!streams) {
        return objects;
    }
    for (const auto& stream : *streams) {
        objects.push_back({stream.index + 1, stream.processId, !stream.corked});
    }
    return objects;
}

AudioStatus PulseSystemAudioBackend::createProcessTap(const ProcessTapDescription& description,
                                                      AudioObjectId* tap) {
    if (!ensureConnected()) {
        return -PA_ERR_CONNECTIONREFUSED;
    }
    std::uint32_t rate = 48000;
    if (const auto names = pulse::serverNames(connection_); names && !names->defaultSink.isEmpty()) {
        if (const auto sink = pulse::sinkByName(connection_, names->defaultSink); sink && sink->format.sampleRate > 0) {
            rate = static_cast<std::uint32_t>(sink->format.sampleRate);
        }
    }
    PulseLock guard(connection_);
    const AudioObjectId id = nextTapId_++;
    taps_[id] = Tap{QStringLiteral("quorix-tap-") + description.uuid, description.processes, rate};
    *tap = id;
    return 0;
}

AudioStatus PulseSystemAudioBackend::readTapUid(AudioObjectId tap, QString* uid) {
    if (!connected_) {
        return -PA_ERR_BADSTATE;
    }
    PulseLock guard(connection_);
    const auto found = taps_.find(tap);
    if (found == taps_.end()) {
        return -PA_ERR_NOENTITY;
    }
    *uid = found->second.uid;
    return 0;
}

AudioStatus PulseSystemAudioBackend::readTapFormat(AudioObjectId tap, TapStreamFormat* format) {
    if (!connected_) {
        return -PA_ERR_BADSTATE;
    }
    PulseLock guard(connection_);
    const auto found = taps_.find(tap);
    if (found == taps_.end()) {
        return -PA_ERR_NOENTITY;
    }
    format->sampleRate = found->second.sampleRate;
    format->formatFlags = TapStreamFormat::kFormatFlagIsFloat | TapStreamFormat::kFormatFlagIsPacked;
    format->bytesPerFrame = kTapChannels * sizeof(float);
    format->channelsPerFrame = kTapChannels;
    format->bitsPerChannel = 32;
    return 0;
}

AudioStatus PulseSystemAudioBackend::readDefaultOutputDevice(AudioObjectId* device) {
    if (!ensureConnected()) {
        return -PA_ERR_CONNECTIONREFUSED;
    }
    const auto names = pulse::serverNames(connection_);
    if (!names) {
        return connection_.lastStatus();
    }
    if (names->defaultSink.isEmpty()) {
        return -PA_ERR_NOENTITY;
    }
    const auto sink = pulse::sinkByName(connection_, names->defaultSink);
    if (!sink) {
        return -PA_ERR_NOENTITY;
    }
    *device = sink->index + 1;
    return 0;
}

AudioStatus PulseSystemAudioBackend::readDeviceUid(AudioObjectId device, QString* uid) {
    if (device == 0 || !ensureConnected()) {
        return -PA_ERR_INVALID;
    }
    const auto sink = pulse::sinkByIndex(connection_, device - 1);
    if (!sink) {
        return -PA_ERR_NOENTITY;
    }
    *uid = sink->name;
    return 0;
}

AudioStatus PulseSystemAudioBackend::createAggregateDevice(const AggregateDeviceDescription& description,
                                                           AudioObjectId* device) {
    if (!ensureConnected()) {
        return -PA_ERR_CONNECTIONREFUSED;
    }
    std::uint32_t rate = 48000;
    {
        PulseLock guard(connection_);
        for (const auto& [id, tap] : taps_) {
            if (tap.uid == description.tapUid) {
                rate = tap.sampleRate;
            }
        }
    }
    QString suffix = description.uid.section(QLatin1Char('.'), -1).toLower();
    suffix.remove(QRegularExpression(QStringLiteral("[^a-z0-9]")));
    const QString sinkName = QLatin1String(kAggregateSinkPrefix) + suffix;
    const QString arguments = QStringLiteral("sink_name=%1 sink_properties='device.description=\"%2\"' "
                                             "format=float32le rate=%3 channels=2")
                                  .arg(sinkName, description.name)
                                  .arg(rate);
    AudioStatus status = 0;
    if (!pulse::loadModule(connection_, QStringLiteral("module-null-sink"), arguments, &status)) {
        return status;
    }
    const auto sink = pulse::sinkByName(connection_, sinkName);
    if (!sink) {
        return -PA_ERR_NOENTITY;
    }
    PulseLock guard(connection_);
    aggregates_[sink->index + 1] = Aggregate{sinkName, rate, description.tapUid};
    *device = sink->index + 1;
    return 0;
}

AudioStatus PulseSystemAudioBackend::createIoProc(AudioObjectId device, IoBlock block, IoProcHandle* handle) {
    if (!connected_) {
        return -PA_ERR_BADSTATE;
    }
    PulseLock guard(connection_);
    if (!aggregates_.contains(device)) {
        return -PA_ERR_NOENTITY;
    }
    const IoProcHandle created = nextHandle_++;
    ioProcs_[created] = {device, std::move(block)};
    *handle = created;
    return 0;
}

AudioStatus PulseSystemAudioBackend::startDevice(AudioObjectId device, IoProcHandle handle) {
    if (!ensureConnected()) {
        return -PA_ERR_CONNECTIONREFUSED;
    }
    Aggregate aggregate;
    std::vector<AudioObjectId> processes;
    {
        PulseLock guard(connection_);
        const auto found = aggregates_.find(device);
        if (found == aggregates_.end() || !ioProcs_.contains(handle)) {
            return -PA_ERR_NOENTITY;
        }
        aggregate = found->second;
        for (const auto& [id, tap] : taps_) {
            if (tap.uid == aggregate.tapUid) {
                processes = tap.processes;
            }
        }
    }
    // Where each tapped playback stream plays now: its sink's monitor.
    std::vector<std::pair<std::uint32_t, QString>> monitors;
    if (const auto streams = pulse::playbackStreams(connection_)) {
        for (const AudioObjectId process : processes) {
            for (const auto& stream : *streams) {
                if (stream.index + 1 != process) {
                    continue;
                }
                if (const auto sink = pulse::sinkByIndex(connection_, stream.sink)) {
                    monitors.emplace_back(stream.index, sink->monitorSourceName);
                }
            }
        }
    }

    PulseLock guard(connection_);
    stopRunningLocked();
    auto running = std::make_unique<Running>();
    running->device = device;
    running->handle = handle;
    running->sampleRate = aggregate.sampleRate;
    const pa_sample_spec spec = tapSpec(aggregate.sampleRate);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMicros, &spec));

    for (const auto& [index, monitor] : monitors) {
        auto tapStream = std::make_unique<TapStream>();
        tapStream->owner = this;
        tapStream->stream = newRecordStream(connection_.context(), "Quorix system audio tap", aggregate.sampleRate);
        if (tapStream->stream == nullptr) {
            continue;
        }
        pa_stream_set_monitor_stream(tapStream->stream, index);
        pa_stream_set_state_callback(tapStream->stream, &PulseSystemAudioBackend::onStreamState, this);
        pa_stream_set_read_callback(tapStream->stream, &PulseSystemAudioBackend::onTapRead, tapStream.get());
        const QByteArray source = monitor.toUtf8();
        if (pa_stream_connect_record(tapStream->stream, source.constData(), &attributes,
                                     static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
            pa_stream_unref(tapStream->stream);
            continue;
        }
        running->taps.push_back(std::move(tapStream));
    }

    running->clock = newRecordStream(connection_.context(), "Quorix system audio", aggregate.sampleRate);
    if (running->clock == nullptr) {
        running_ = std::move(running);
        stopRunningLocked();
        return connection_.lastStatus();
    }
    pa_stream_set_state_callback(running->clock, &PulseSystemAudioBackend::onStreamState, this);
    pa_stream_set_read_callback(running->clock, &PulseSystemAudioBackend::onClockRead, this);
    const QByteArray clockSource = (aggregate.sinkName + QStringLiteral(".monitor")).toUtf8();
    running_ = std::move(running);
    if (pa_stream_connect_record(running_->clock, clockSource.constData(), &attributes,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
        const AudioStatus status = connection_.lastStatus();
        stopRunningLocked();
        return status;
    }
    for (;;) {
        const pa_stream_state_t clockState = pa_stream_get_state(running_->clock);
        bool tapsSettled = true;
        for (const auto& tapStream : running_->taps) {
            if (pa_stream_get_state(tapStream->stream) == PA_STREAM_CREATING) {
                tapsSettled = false;
            }
        }
        if (!PA_STREAM_IS_GOOD(clockState)) {
            const AudioStatus status = connection_.lastStatus();
            stopRunningLocked();
            return status;
        }
        if (clockState == PA_STREAM_READY && tapsSettled) {
            break;
        }
        connection_.waitLocked();
    }
    // A new null sink renders its first block at its longest latency; suspending and resuming it
    // now that the clock stream asks for short fragments makes it start at that pace at once.
    const QByteArray sinkName = aggregate.sinkName.toUtf8();
    for (const int suspend : {1, 0}) {
        if (pa_operation* operation = pa_context_suspend_sink_by_name(connection_.context(), sinkName.constData(), suspend,
                                                                       nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }
    return 0;
}

AudioStatus PulseSystemAudioBackend::stopDevice(AudioObjectId device, IoProcHandle handle) {
    if (!connected_) {
        return -PA_ERR_BADSTATE;
    }
    PulseLock guard(connection_);
    if (running_ && running_->device == device && running_->handle == handle) {
        stopRunningLocked();
    }
    return 0;
}

AudioStatus PulseSystemAudioBackend::destroyIoProc(AudioObjectId, IoProcHandle handle) {
    if (!connected_) {
        return -PA_ERR_BADSTATE;
    }
    PulseLock guard(connection_);
    if (running_ && running_->handle == handle) {
        stopRunningLocked();
    }
    return ioProcs_.erase(handle) > 0 ? 0 : -PA_ERR_NOENTITY;
}

AudioStatus PulseSystemAudioBackend::destroyAggregateDevice(AudioObjectId device) {
    if (device == 0 || !ensureConnected()) {
        return -PA_ERR_INVALID;
    }
    std::optional<QString> createdName;
    {
        PulseLock guard(connection_);
        if (running_ && running_->device == device) {
            stopRunningLocked();
        }
        if (const auto found = aggregates_.find(device); found != aggregates_.end()) {
            createdName = found->second.sinkName;
            aggregates_.erase(found);
        }
    }
    const auto sink = pulse::sinkByIndex(connection_, device - 1);
    if (!sink) {
        return -PA_ERR_NOENTITY;
    }
    // A server restart reuses indexes: a device we made is only unloaded while the sink at its
    // index is still the one we loaded, never a device of the user's that took its place.
    if (createdName && sink->name != *createdName) {
        return -PA_ERR_NOENTITY;
    }
    if (sink->ownerModule == PA_INVALID_INDEX) {
        return -PA_ERR_NOTSUPPORTED;
    }
    return pulse::unloadModule(connection_, sink->ownerModule);
}

AudioStatus PulseSystemAudioBackend::destroyProcessTap(AudioObjectId tap) {
    if (!connected_) {
        return -PA_ERR_BADSTATE;
    }
    PulseLock guard(connection_);
    return taps_.erase(tap) > 0 ? 0 : -PA_ERR_NOENTITY;
}

std::vector<std::pair<AudioObjectId, std::optional<QString>>> PulseSystemAudioBackend::deviceNames() {
    std::vector<std::pair<AudioObjectId, std::optional<QString>>> names;
    if (!ensureConnected()) {
        return names;
    }
    const auto all = pulse::sinks(connection_);
    if (!all) {
        return names;
    }
    for (const auto& sink : *all) {
        names.emplace_back(sink.index + 1, sink.description.isEmpty() ? std::nullopt
                                                                      : std::optional<QString>(sink.description));
    }
    return names;
}

AudioStatus PulseSystemAudioBackend::ensureSubscribed() {
    // Every connection the backend makes subscribes again; the default sink is read first so a
    // change can be told from a repeat.
    const auto subscribed = connection_.subscribe(
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK_INPUT),
        &PulseSystemAudioBackend::onSubscription, this, [this] {
            const auto names = pulse::serverNames(connection_);
            PulseLock guard(connection_);
            lastDefaultSink_ = names ? names->defaultSink : QString();
        });
    connected_ = connection_.hasLoop();
    if (subscribed) {
        return 0;
    }
    return subscribed.error() == PulseError::timedOut ? -PA_ERR_TIMEOUT : -PA_ERR_CONNECTIONREFUSED;
}

AudioStatus PulseSystemAudioBackend::addDefaultOutputListener(std::function<void()> listener) {
    const AudioStatus status = ensureSubscribed();
    if (status != 0) {
        return status;
    }
    PulseLock guard(connection_);
    outputListener_ = std::move(listener);
    return 0;
}

void PulseSystemAudioBackend::removeDefaultOutputListener() {
    if (!connected_) {
        return;
    }
    PulseLock guard(connection_);
    outputListener_ = nullptr;
}

AudioStatus PulseSystemAudioBackend::addProcessListListener(std::function<void()> listener) {
    const AudioStatus status = ensureSubscribed();
    if (status != 0) {
        return status;
    }
    PulseLock guard(connection_);
    processListener_ = std::move(listener);
    return 0;
}

void PulseSystemAudioBackend::removeProcessListListener() {
    if (!connected_) {
        return;
    }
    PulseLock guard(connection_);
    processListener_ = nullptr;
}

void PulseSystemAudioBackend::stopRunningLocked() {
    if (!running_) {
        return;
    }
    auto release = [](pa_stream* stream) {
        if (stream == nullptr) {
            return;
        }
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    };
    release(running_->clock);
    for (auto& tapStream : running_->taps) {
        release(tapStream->stream);
    }
    running_.reset();
}

void PulseSystemAudioBackend::runCycle(std::size_t frames) {
    Running& running = *running_;
    const std::size_t samples = frames * kTapChannels;
    running.mix.assign(samples, 0.0f);
    const std::size_t prefill = static_cast<std::size_t>(running.sampleRate * kPrefillSeconds) * kTapChannels;
    const std::size_t ceiling = static_cast<std::size_t>(running.sampleRate * kMaxBufferedSeconds) * kTapChannels;
    for (auto& tapStream : running.taps) {
        auto& fifo = tapStream->fifo;
        if (fifo.size() > ceiling) {
            fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(fifo.size() - prefill));
        }
        if (!tapStream->primed) {
            if (fifo.size() < prefill) {
                continue;
            }
            tapStream->primed = true;
        }
        const std::size_t take = std::min(samples, fifo.size());
        for (std::size_t i = 0; i < take; ++i) {
            running.mix[i] += fifo[i];
        }
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(take));
        if (take < samples) {
            tapStream->primed = false;
        }
    }
    const auto proc = ioProcs_.find(running.handle);
    if (proc == ioProcs_.end() || !proc->second.second) {
        return;
    }
    const TapInputBuffer buffer{running.mix.data(), static_cast<std::uint32_t>(samples * sizeof(float)),
                                kTapChannels};
    const TapIoCycle cycle{std::span<const TapInputBuffer>(&buffer, 1), monotonicNanos(), true};
    proc->second.second(cycle);
}

void PulseSystemAudioBackend::checkDefaultSink() {
    pa_operation* operation = pa_context_get_server_info(
        connection_.context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* self = static_cast<PulseSystemAudioBackend*>(userdata);
            if (info == nullptr) {
                return;
            }
            const QString sink = info->default_sink_name ? QString::fromUtf8(info->default_sink_name) : QString();
            if (sink != self->lastDefaultSink_) {
                self->lastDefaultSink_ = sink;
                if (self->outputListener_) {
                    self->outputListener_();
                }
            }
        },
        this);
    if (operation != nullptr) {
        pa_operation_unref(operation);
    }
}

void PulseSystemAudioBackend::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                                             void* userdata) {
    auto* self = static_cast<PulseSystemAudioBackend*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        self->checkDefaultSink();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
        if (self->processListener_) {
            self->processListener_();
        }
    }
}

void PulseSystemAudioBackend::onClockRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseSystemAudioBackend*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        pa_stream_drop(stream);
        if (self->running_ && self->running_->clock == stream) {
            self->runCycle(bytes / (kTapChannels * sizeof(float)));
        }
    }
}

void PulseSystemAudioBackend::onTapRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* tapStream = static_cast<TapStream*>(userdata);
    readFloatFragments(stream, [tapStream](const float* samples, std::size_t count) {
        if (samples != nullptr) {
            tapStream->fifo.insert(tapStream->fifo.end(), samples, samples + count);
        } else {
            tapStream->fifo.insert(tapStream->fifo.end(), count, 0.0f);
        }
    });
}

void PulseSystemAudioBackend::onStreamState(pa_stream*, void* userdata) {
    static_cast<PulseSystemAudioBackend*>(userdata)->connection_.signal();
}

}  // namespace quorix
