/*
 * Mixes the audio of chosen playback streams into one stereo float signal, timed by a null sink
 * loaded for each mix. Bytes read from that sink's monitor become a frame debt, recorded audio
 * gathers in one queue per stream, and either arrival can trigger the cycles that pay the debt and
 * hand blocks to the caller. The mix and the listener are shared between caller threads and the
 * loop thread, so both are touched with the loop lock held. startMix has to succeed before
 * recordStream can add a stream. Module loads and queries block, so they stay off the loop thread,
 * while stream setup waits with the lock held.
 */
#include "platform/audio/pulse_system_audio_backend.h"

#include "platform/audio/pulse_queries.h"

#include <QUuid>

#include <algorithm>
#include <ctime>
#include <functional>

namespace quorix {

namespace {

// Every sink we load to pace the mix is named with this prefix.
constexpr const char* kMixSinkPrefix = "quorix_system_audio_";

// The null sink, the record streams and the queues share this count, so a queue of 960 samples
// holds 480 frames.
constexpr std::uint32_t kMixChannels = 2;
// Audio a live stream must have queued before it joins the mix, at the start and again after it
// ran dry.
constexpr double kPrefillSeconds = 0.05;
// A queue that grows past this is cut back to the prefill, which bounds both delay and memory.
constexpr double kMaxBufferedSeconds = 3.0;
// How long the mix waits for a recorded stream whose audio is late before it fills the gap with
// silence: the clock's sink and the streams' sinks are scheduled independently, and a busy
// computer delays one more than the other.
constexpr double kMaxLagSeconds = 0.25;
// Sets both the fragment size asked of the server and the block size of the mix, so one clock
// fragment normally pays for one block.
constexpr pa_usec_t kFragmentMicros = 10000;
// Used when the default sink or its sample rate cannot be read.
constexpr std::uint32_t kFallbackRate = 48000;

// Wall-clock changes do not shift this clock, so block timestamps do not jump when the system time
// is set. Seconds are widened to 64 bits before scaling: 2 s and 5 ns give 2000000005.
std::uint64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

// Native-endian floats let the received bytes be used directly as samples. One frame is 2 channels
// of 4 bytes, so 8 bytes.
pa_sample_spec mixSpec(std::uint32_t rate) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = rate;
    spec.channels = kMixChannels;
    return spec;
}

}  // namespace

PulseSystemAudioBackend::PulseSystemAudioBackend() {
    // The streams of a lost connection are gone with it: the listener hears at once that the mix
    // stopped (once), and the service starts it again on the next connection.
    connection_.setConnectionLostHandler([this] {
        // Without a mix there is nothing to report, so an outage while idle stays silent here.
        if (!mix_) {
            return;
        }
        // The flag has to be copied before the stop destroys the mix. It is already set when the
        // clock stream failed first and onClockState told the listener.
        const bool reported = mix_->failed;
        stopMixLocked();
        if (!reported) {
            // Sent after the teardown, so the listener finds no mix left when it hears of the
            // failure.
            notify(Event::mixFailed);
        }
    });
}

// Stops the mix while the connection can still unload its module, then drops the listener so that
// closing cannot call into it.
PulseSystemAudioBackend::~PulseSystemAudioBackend() {
    stopMix();
    if (connected_) {
        PulseLock guard(connection_);
        listener_ = nullptr;
    }
    // Members are destroyed in reverse order of declaration, so connection_ would outlive mix_ and
    // listener_. It is closed here while both still exist.
    connection_.close();
}

bool PulseSystemAudioBackend::ensureConnected() {
    // Methods that must not open a connection themselves, such as stopMix and releaseStream, test
    // this flag before they take the loop lock.
    connected_ = connection_.ensureConnected().has_value();
    return connected_;
}

std::optional<std::vector<PlaybackStream>> PulseSystemAudioBackend::playbackStreams() {
    if (!ensureConnected()) {
        return std::nullopt;
    }
    const auto streams = pulse::playbackStreams(connection_);
    if (!streams) {
        return std::nullopt;
    }
    std::vector<PlaybackStream> result;
    for (const auto& stream : *streams) {
        // A corked stream is paused by its client, so the last field is true for a stream that is
        // not paused.
        result.push_back({stream.index, stream.processId, !stream.corked});
    }
    return result;
}

std::expected<AudioStreamFormat, AudioStatus> PulseSystemAudioBackend::startMix(const QString& description,
                                                                                MixBlock block) {
    // A backend runs one mix at a time: a new start ends the previous mix and unloads its sink
    // first.
    stopMix();
    if (!ensureConnected()) {
        return std::unexpected(-PA_ERR_CONNECTIONREFUSED);
    }
    // The mix runs at the default sink's rate, so the streams played there are not resampled.
    std::uint32_t rate = kFallbackRate;
    QString defaultSink;
    if (const auto names = pulse::serverNames(connection_); names && !names->defaultSink.isEmpty()) {
        defaultSink = names->defaultSink;
        if (const auto sink = pulse::sinkByName(connection_, defaultSink); sink && sink->format.sampleRate > 0) {
            rate = static_cast<std::uint32_t>(sink->format.sampleRate);
        }
    }
    // The random part, 12 hex digits of a UUID, keeps sinks of separate mixes apart. The name is
    // also needed below to address the sink's monitor and to suspend the sink.
    const QString sinkName = QLatin1String(kMixSinkPrefix) +
                             QUuid::createUuid().toString(QUuid::Id128).left(12);
    QString quoted = description;
    // The description sits inside nested double and single quotes in the module arguments, where a
    // quote of its own would end the value early.
    quoted.remove(QLatin1Char('"')).remove(QLatin1Char('\''));
    const QString arguments = QStringLiteral("sink_name=%1 sink_properties='device.description=\"%2\"' "
                                             "format=float32le rate=%3 channels=%4")
                                  .arg(sinkName, quoted)
                                  .arg(rate)
                                  .arg(kMixChannels);
    AudioStatus status = 0;
    const auto module = pulse::loadModule(connection_, QStringLiteral("module-null-sink"), arguments, &status);
    if (!module) {
        return std::unexpected(status);
    }

    PulseLock guard(connection_);
    mix_ = std::make_unique<Mix>();
    mix_->sinkName = sinkName;
    mix_->sinkModule = *module;
    mix_->sampleRate = rate;
    mix_->block = std::move(block);
    const QByteArray clockSource = (sinkName + QStringLiteral(".monitor")).toUtf8();
    // mix_ must exist with its sample rate set before this call, because connectRecordStream
    // builds the stream format from it.
    mix_->clock = connectRecordStream("Quorix system audio", clockSource.constData(), PA_INVALID_INDEX);
    if (mix_->clock == nullptr) {
        status = connection_.lastStatus();
        stopMixLocked();
        return std::unexpected(status);
    }
    // Set before the wait so no early fragment goes unread. onClockRead compares the stream with
    // mix_->clock, which is already assigned.
    pa_stream_set_read_callback(mix_->clock, &PulseSystemAudioBackend::onClockRead, this);
    if (status = waitUntilConnected(mix_->clock); status != 0) {
        stopMixLocked();
        return std::unexpected(status);
    }
    // Replaces the callback that woke the wait. From here on a lost clock is reported to the
    // listener, while a failure during setup is returned to the caller.
    pa_stream_set_state_callback(mix_->clock, &PulseSystemAudioBackend::onClockState, this);
    // A new null sink renders its first block at its longest latency; suspending and resuming it
    // now that the clock stream asks for short fragments makes it start at that pace at once.
    const QByteArray sinkUtf8 = sinkName.toUtf8();
    for (const int suspend : {1, 0}) {
        if (pa_operation* operation = pa_context_suspend_sink_by_name(connection_.context(), sinkUtf8.constData(),
                                                                       suspend, nullptr, nullptr)) {
            // Dropping the reference does not cancel the request. Nothing waits for the reply, and
            // the server handles the two requests in the order sent.
            pa_operation_unref(operation);
        }
    }
    // Reuses the name read before the null sink was loaded. An empty name leaves the mix without a
    // keeper.
    keepDefaultSink(defaultSink);
    return AudioStreamFormat{static_cast<double>(rate), kMixChannels};
}

void PulseSystemAudioBackend::stopMix() {
    std::uint32_t module = PA_INVALID_INDEX;
    if (!connected_) {
        return;
    }
    {
        PulseLock guard(connection_);
        if (!mix_) {
            return;
        }
        // The index is copied out because the next call destroys the mix. Unloading blocks on the
        // loop thread's replies, so it happens after the lock is released.
        module = mix_->sinkModule;
        stopMixLocked();
    }
    if (module != PA_INVALID_INDEX && connection_.isReady()) {
        pulse::unloadModule(connection_, module);
    }
}

AudioStatus PulseSystemAudioBackend::recordStream(std::uint32_t index) {
    if (!ensureConnected()) {
        return -PA_ERR_CONNECTIONREFUSED;
    }
    PulseLock guard(connection_);
    if (!mix_ || mix_->failed) {
        return -PA_ERR_BADSTATE;
    }
    for (const auto& recorded : mix_->streams) {
        // An entry with a null stream is still draining and does not count, so a released stream
        // can be recorded again while its old audio plays out of a separate entry.
        if (recorded->index == index && recorded->stream != nullptr) {
            return 0;
        }
    }
    // The callbacks keep a raw pointer to this object. Being on the heap, it keeps its address
    // when it is moved into the vector and when the vector grows.
    auto recorded = std::make_unique<Recorded>();
    recorded->owner = this;
    recorded->index = index;
    // No source named: the server records the stream from the monitor of the sink it plays on.
    recorded->stream = connectRecordStream("Quorix system audio stream", nullptr, index);
    if (recorded->stream == nullptr) {
        return connection_.lastStatus();
    }
    // Audio that arrives during the wait below is queued already, although the mix does not see
    // the entry until it is added.
    pa_stream_set_read_callback(recorded->stream, &PulseSystemAudioBackend::onRecordedRead, recorded.get());
    if (const AudioStatus status = waitUntilConnected(recorded->stream); status != 0) {
        // The entry is freed on return, so its stream must lose the callbacks that point to it
        // first.
        releaseStreamLocked(recorded->stream);
        return status;
    }
    pa_stream_set_state_callback(recorded->stream, &PulseSystemAudioBackend::onRecordedState, recorded.get());
    // Added once ready, so a stream that fails to connect never enters the mix.
    mix_->streams.push_back(std::move(recorded));
    return 0;
}

void PulseSystemAudioBackend::releaseStream(std::uint32_t index) {
    if (!connected_) {
        return;
    }
    PulseLock guard(connection_);
    if (!mix_) {
        return;
    }
    for (auto& recorded : mix_->streams) {
        if (recorded->index == index && recorded->stream != nullptr) {
            releaseStreamLocked(recorded->stream);
            // The entry stays in the list with a null stream, which marks it as ended. mixFrames
            // uses up its queue and then erases it.
            recorded->stream = nullptr;
        }
    }
}

std::vector<std::uint32_t> PulseSystemAudioBackend::recordedStreams() {
    std::vector<std::uint32_t> indices;
    if (!connected_) {
        return indices;
    }
    PulseLock guard(connection_);
    if (!mix_) {
        return indices;
    }
    for (const auto& recorded : mix_->streams) {
        // Released or dropped streams that are still draining are left out.
        if (recorded->stream != nullptr) {
            indices.push_back(recorded->index);
        }
    }
    return indices;
}

std::optional<std::vector<OutputSink>> PulseSystemAudioBackend::sinks() {
    if (!ensureConnected()) {
        return std::nullopt;
    }
    const auto all = pulse::sinks(connection_);
    if (!all) {
        return std::nullopt;
    }
    std::vector<OutputSink> result;
    for (const auto& sink : *all) {
        result.push_back({sink.index, sink.description});
    }
    return result;
}

AudioStatus PulseSystemAudioBackend::unloadSink(std::uint32_t index) {
    if (!ensureConnected()) {
        return -PA_ERR_CONNECTIONREFUSED;
    }
    const auto sink = pulse::sinkByIndex(connection_, index);
    if (!sink) {
        return -PA_ERR_NOENTITY;
    }
    // A sink without an owner module cannot be removed by unloading one.
    if (sink->ownerModule == PA_INVALID_INDEX) {
        return -PA_ERR_NOTSUPPORTED;
    }
    return pulse::unloadModule(connection_, sink->ownerModule);
}

AudioStatus PulseSystemAudioBackend::ensureSubscribed() {
    // The connection subscribes every later connection again, so a listener installed before an
    // outage hears the new connection's events.
    const auto subscribed = connection_.subscribe(
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK_INPUT),
        &PulseSystemAudioBackend::onSubscription, this);
    // Set from the loop's existence rather than from the result, because the lock can be taken,
    // and has to be, even when subscribing failed.
    connected_ = connection_.hasLoop();
    if (subscribed) {
        return 0;
    }
    return subscribed.error() == PulseError::timedOut ? -PA_ERR_TIMEOUT : -PA_ERR_CONNECTIONREFUSED;
}

AudioStatus PulseSystemAudioBackend::addListener(std::function<void(Event)> listener) {
    const AudioStatus status = ensureSubscribed();
    if (status != 0) {
        return status;
    }
    PulseLock guard(connection_);
    // The swap happens under the lock because notify reads the listener on the loop thread.
    listener_ = std::move(listener);
    return 0;
}

void PulseSystemAudioBackend::removeListener() {
    if (!connected_) {
        return;
    }
    PulseLock guard(connection_);
    listener_ = nullptr;
}

AudioStatus PulseSystemAudioBackend::waitUntilConnected(pa_stream* stream) {
    // onStreamState signals the connection on each state change, which wakes the wait below. The
    // state is read before waiting, so a stream that is already ready returns at once.
    pa_stream_set_state_callback(stream, &PulseSystemAudioBackend::onStreamState, this);
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            return 0;
        }
        // Failed and terminated streams end here, with the connection's last error as the result.
        if (!PA_STREAM_IS_GOOD(state)) {
            return connection_.lastStatus();
        }
        if (!connection_.waitLockedUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; })) {
            return -PA_ERR_TIMEOUT;
        }
    }
}

pa_stream* PulseSystemAudioBackend::connectRecordStream(const char* name, const char* source,
                                                        std::uint32_t monitoredStream) {
    const pa_sample_spec spec = mixSpec(mix_->sampleRate);
    pa_channel_map map{};
    pa_channel_map_init_stereo(&map);
    pa_stream* stream = pa_stream_new(connection_.context(), name, &spec, &map);
    if (stream == nullptr) {
        return nullptr;
    }
    if (monitoredStream != PA_INVALID_INDEX) {
        // The server takes the monitored sink input as part of the connect request, so it must be
        // set before connecting.
        pa_stream_set_monitor_stream(stream, monitoredStream);
    }
    pa_buffer_attr attributes{};
    // The largest value asks the server for its maximum buffer length.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // At 48000 Hz, 10 ms is 480 frames of 8 bytes, so 3840 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMicros, &spec));
    // The latency flag makes the server adjust the source's own latency to meet the fragment size.
    // The other flag forbids moving the stream to another source.
    if (pa_stream_connect_record(stream, source, &attributes,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
        pa_stream_unref(stream);
        return nullptr;
    }
    return stream;
}

void PulseSystemAudioBackend::releaseStreamLocked(pa_stream* stream) {
    if (stream == nullptr) {
        return;
    }
    // Callbacks go first: disconnecting changes the stream's state, and the data they point to may
    // be freed right after this call.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

void PulseSystemAudioBackend::stopMixLocked() {
    if (!mix_) {
        return;
    }
    // Streams are released before the mix is destroyed, since their callbacks point at its
    // entries. The sink's module is not unloaded here, because this can run on the loop thread.
    // stopMix does that.
    releaseStreamLocked(mix_->clock);
    releaseStreamLocked(mix_->keeper);
    for (auto& recorded : mix_->streams) {
        releaseStreamLocked(recorded->stream);
    }
    mix_.reset();
}

void PulseSystemAudioBackend::keepDefaultSink(const QString& sink) {
    // Server events also come for other changes, and an unchanged default sink then keeps its
    // keeper running.
    if (!mix_ || sink == mix_->keptSink) {
        return;
    }
    releaseStreamLocked(mix_->keeper);
    mix_->keeper = nullptr;
    mix_->keptSink = sink;
    if (sink.isEmpty()) {
        return;
    }
    const QByteArray monitor = (sink + QStringLiteral(".monitor")).toUtf8();
    // The connection is not awaited, as this also runs on the loop thread. If no stream can be
    // created, the mix goes on without a keeper.
    mix_->keeper = connectRecordStream("Quorix system audio latency", monitor.constData(), PA_INVALID_INDEX);
    if (mix_->keeper != nullptr) {
        pa_stream_set_read_callback(mix_->keeper, &PulseSystemAudioBackend::onKeeperRead, nullptr);
    }
}

void PulseSystemAudioBackend::runMixCycles() {
    Mix& mix = *mix_;
    // At 48000 Hz a block is 480 frames and the longest lag is 12000 frames.
    const auto step = static_cast<std::size_t>(mix.sampleRate * kFragmentMicros / 1000000);
    const auto maxLag = static_cast<std::size_t>(mix.sampleRate * kMaxLagSeconds);
    while (mix.owedFrames > 0) {
        const std::size_t frames = std::min(mix.owedFrames, step);
        // Streams that are unprimed or ended never hold up a block. Example: with 960 frames owed
        // and a primed stream holding 1200 samples, the first block takes 960. The remaining 240
        // are too few for the next, so 480 frames stay owed until more audio or another clock
        // fragment arrives.
        const bool waiting = std::any_of(mix.streams.begin(), mix.streams.end(), [&](const auto& recorded) {
            return recorded->stream != nullptr && recorded->primed && recorded->fifo.size() < frames * kMixChannels;
        });
        if (waiting && mix.owedFrames < maxLag) {
            return;
        }
        // Once the debt reaches the limit, the short stream gives what it has and loses its primed
        // state. It then no longer holds up the rest of the debt, which is paid in this same loop
        // unless another stream is late.
        mixFrames(frames);
        mix.owedFrames -= frames;
    }
}

void PulseSystemAudioBackend::mixFrames(std::size_t frames) {
    Mix& mix = *mix_;
    const std::size_t samples = frames * kMixChannels;
    mix.buffer.assign(samples, 0.0f);
    // Rounding to whole frames before multiplying by the channels keeps left and right aligned
    // when a queue is trimmed. At 48000 Hz the prefill is 4800 samples and the ceiling 288000.
    const std::size_t prefill = static_cast<std::size_t>(mix.sampleRate * kPrefillSeconds) * kMixChannels;
    const std::size_t ceiling = static_cast<std::size_t>(mix.sampleRate * kMaxBufferedSeconds) * kMixChannels;
    for (auto& recorded : mix.streams) {
        auto& fifo = recorded->fifo;
        const bool ended = recorded->stream == nullptr;
        if (fifo.size() > ceiling) {
            // Drops the oldest audio and keeps the newest prefill's worth.
            fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(fifo.size() - prefill));
        }
        // A live stream starts once its prefill is there, so scheduling jitter does not tear
        // holes in it; an ended one hands over whatever is left.
        if (!recorded->primed && !ended) {
            if (fifo.size() < prefill) {
                continue;
            }
            recorded->primed = true;
        }
        const std::size_t take = std::min(samples, fifo.size());
        std::transform(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(take), mix.buffer.begin(),
                       mix.buffer.begin(), std::plus<float>());
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(take));
        // A stream that ran short leaves the rest of the block silent and must gather a full
        // prefill before it is heard again.
        if (take < samples) {
            recorded->primed = false;
        }
    }
    // Entries go once they are both ended and empty. A live stream's entry stays, so the pointer
    // its callbacks hold remains valid.
    std::erase_if(mix.streams, [](const auto& recorded) { return recorded->stream == nullptr && recorded->fifo.empty(); });
    if (mix.block) {
        // Runs the caller's block on the loop thread under the lock. The samples sit in a buffer
        // the next block overwrites, so they must be copied if kept. The time is that of mixing,
        // not of capture.
        mix.block(std::span<const float>(mix.buffer.data(), samples), monotonicNanos());
    }
}

void PulseSystemAudioBackend::notify(Event event) {
    if (listener_) {
        // The stream and subscription callbacks reach this on the loop thread, so a listener must
        // not make blocking queries from inside the call.
        listener_(event);
    }
}

void PulseSystemAudioBackend::onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t,
                                             void* userdata) {
    auto* self = static_cast<PulseSystemAudioBackend*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && self->mix_) {
        // The default sink may have changed: the latency keeper follows it.
        pa_operation* operation = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* backend = static_cast<PulseSystemAudioBackend*>(data);
                // The mix may have stopped between the request and this reply.
                if (info != nullptr && backend->mix_) {
                    backend->keepDefaultSink(info->default_sink_name ? QString::fromUtf8(info->default_sink_name)
                                                                     : QString());
                }
            },
            self);
        if (operation != nullptr) {
            pa_operation_unref(operation);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
        // Change events, such as a new volume, are filtered out, so the listener hears of streams
        // that appear or disappear.
        self->notify(Event::streamsChanged);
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
        // The clock's samples are never looked at. The length alone matters, so a hole in the data
        // counts as elapsed time as well.
        pa_stream_drop(stream);
        if (self->mix_ && self->mix_->clock == stream) {
            // A fragment of 3840 bytes adds 480 frames, one block at 48000 Hz.
            self->mix_->owedFrames += bytes / (kMixChannels * sizeof(float));
            self->runMixCycles();
        }
    }
}

void PulseSystemAudioBackend::onRecordedRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* recorded = static_cast<Recorded*>(userdata);
    readFloatFragments(stream, [recorded](const float* samples, std::size_t count) {
        if (samples != nullptr) {
            recorded->fifo.insert(recorded->fifo.end(), samples, samples + count);
        } else {
            // A hole arrives without data and is queued as silence of the same length, which keeps
            // later audio at its place in time.
            recorded->fifo.insert(recorded->fifo.end(), count, 0.0f);
        }
    });
    // Blocks the clock asked for may be waiting for just this audio.
    if (PulseSystemAudioBackend* self = recorded->owner; self->mix_ && self->mix_->owedFrames > 0) {
        self->runMixCycles();
    }
}

void PulseSystemAudioBackend::onRecordedState(pa_stream* stream, void* userdata) {
    auto* recorded = static_cast<Recorded*>(userdata);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        return;
    }
    // The server dropped the stream (it ended, or moved to another sink): what it delivered is
    // still mixed, and the listener decides whether to record it again.
    PulseSystemAudioBackend* self = recorded->owner;
    // The stream has already ended on the server, so it is let go without a disconnect.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    // The entry itself stays until mixFrames has used up its queue. Clearing the pointer before
    // notifying lets the listener call for the same index to be recorded anew.
    recorded->stream = nullptr;
    self->notify(Event::streamsChanged);
}

void PulseSystemAudioBackend::onClockState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseSystemAudioBackend*>(userdata);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || !self->mix_ || self->mix_->failed) {
        return;
    }
    // The mix is kept but marked, so recordStream refuses new streams until the next start. The
    // flag also keeps a later connection loss from being reported twice.
    self->mix_->failed = true;
    self->notify(Event::mixFailed);
}

void PulseSystemAudioBackend::onKeeperRead(pa_stream* stream, std::size_t, void*) {
    // The audio is unwanted, but it has to be read so that it does not pile up in the stream's
    // buffer.
    readFloatFragments(stream, [](const float*, std::size_t) {});
}

void PulseSystemAudioBackend::onStreamState(pa_stream*, void* userdata) {
    // Wakes waitUntilConnected, which then reads the new state itself.
    static_cast<PulseSystemAudioBackend*>(userdata)->connection_.signal();
}

}  // namespace quorix
