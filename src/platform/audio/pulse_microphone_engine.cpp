/*
 * Records from the default source and hands the samples on in buffers of a fixed size. The
 * constructor connects once and remembers the source's name and format; start() opens the stream
 * on that source, and its read callback feeds deliver(), which calls the tap on the loop thread. A
 * moved, suspended or ended stream leads to configurationChanged(), which reports one change in
 * the engine's life, so an owner needs a new engine afterwards. State shared with the callbacks is
 * changed under the loop lock.
 */
#include "platform/audio/pulse_microphone_engine.h"

#include "platform/audio/pulse_queries.h"

#include <ctime>

namespace quorix {

namespace {

// Whole seconds and the rest are joined into one count: 2 s and 500 ns give 2,000,000,500. The
// monotonic clock does not jump when the time of day is set.
std::uint64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

PulseMicrophoneEngine::PulseMicrophoneEngine() {
    const auto connected = connection_.connect();
    // Tells only that this first attempt succeeded; it is not cleared when the connection is lost
    // later.
    connected_ = connected.has_value();
    if (!connected_) {
        connectError_ = description(connected.error());
        return;
    }
    // A monitor standing in as the default source is no microphone: the engine then has none.
    const auto source = pulse::defaultInputSource(connection_);
    if (!source) {
        return;
    }
    sourceName_ = source->name;
    nodeFormat_ = source->format;
}

PulseMicrophoneEngine::~PulseMicrophoneEngine() {
    // The stream goes first, while its context and the loop lock still exist.
    removeTapAndStop();
    connection_.close();
}

AudioStreamFormat PulseMicrophoneEngine::hardwareFormat() const {
    if (!connected_ || sourceName_.isEmpty()) {
        return {};
    }
    // Asks the server again, whereas nodeFormat_ stays as read by the constructor, so comparing
    // the two shows a changed device format. A failed query gives an empty format.
    const auto source = pulse::sourceByName(connection_, sourceName_);
    return source ? source->format : AudioStreamFormat{};
}

void PulseMicrophoneEngine::installTap(std::uint32_t bufferFrames, TapBlock block) {
    if (!connected_) {
        return;
    }
    PulseLock guard(connection_);
    bufferFrames_ = bufferFrames;
    tap_ = std::move(block);
    // Samples gathered for an earlier tap must not lead the first buffer of the new one. The room
    // is for two buffers: 4096 frames of 2 channels reserve 16,384 floats.
    pending_.clear();
    pending_.reserve(static_cast<std::size_t>(bufferFrames) * std::max<std::uint32_t>(nodeFormat_.channels, 1) * 2);
}

void PulseMicrophoneEngine::setConfigurationChangeHandler(std::function<void()> handler) {
    if (!connected_) {
        configurationChange_ = std::move(handler);
        return;
    }
    PulseLock guard(connection_);
    configurationChange_ = std::move(handler);
    // A change that came before any handler (between the start and now) is reported now.
    if (configurationChange_ && changePending_) {
        changePending_ = false;
        // In this case the handler runs on the calling thread, with the loop lock held.
        configurationChanged();
    }
}

std::expected<void, QString> PulseMicrophoneEngine::start() {
    if (!connected_) {
        return std::unexpected(connectError_);
    }
    if (sourceName_.isEmpty() || nodeFormat_.channels == 0) {
        return std::unexpected(QStringLiteral("No input device"));
    }
    PulseLock guard(connection_);
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(nodeFormat_.sampleRate);
    spec.channels = static_cast<std::uint8_t>(nodeFormat_.channels);
    pa_channel_map map{};
    // Fills in auxiliary positions where the default layout has none for this number of channels.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(connection_.context(), "Quorix microphone", &spec, &map);
    if (stream_ == nullptr) {
        return std::unexpected(connection_.lastErrorText());
    }
    pa_stream_set_state_callback(stream_, &PulseMicrophoneEngine::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseMicrophoneEngine::onStreamRead, this);
    pa_stream_set_moved_callback(stream_, &PulseMicrophoneEngine::onStreamMoved, this);
    pa_stream_set_suspended_callback(stream_, &PulseMicrophoneEngine::onStreamSuspended, this);
    pa_buffer_attr attributes{};
    // The largest value leaves the buffer limit to the server. Fragments are to hold 20 ms: at
    // 48,000 Hz with 2 float channels that is 960 frames, or 7680 bytes.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
    const QByteArray source = sourceName_.toUtf8();
    if (pa_stream_connect_record(stream_, source.constData(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        return std::unexpected(connection_.lastErrorText());
    }
    // The wait releases the lock, so onStreamState() can run and signal. When it fails, stream_
    // stays set and removeTapAndStop() releases it.
    const auto settled = connection_.waitLockedUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
    if (!settled) {
        return std::unexpected(description(settled.error()));
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return std::unexpected(connection_.lastErrorText());
    }
    return {};
}

void PulseMicrophoneEngine::removeTapAndStop() {
    if (!connected_ || connection_.mainloop() == nullptr) {
        return;
    }
    PulseLock guard(connection_);
    // Stays set, so no change is reported after a stop.
    stopping_ = true;
    tap_ = nullptr;
    if (stream_ != nullptr) {
        // Disconnecting ends the stream; its callbacks go first so that a deliberate stop is not
        // taken for a change, and none runs with a released stream.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
}

void PulseMicrophoneEngine::configurationChanged() {
    if (stopping_ || changeReported_) {
        return;
    }
    if (!configurationChange_) {
        changePending_ = true;
        return;
    }
    // Set before the call, so a change that arises while the handler runs is not reported again.
    changeReported_ = true;
    configurationChange_();
}

void PulseMicrophoneEngine::deliver(const float* samples, std::size_t count) {
    const std::size_t channels = std::max<std::uint32_t>(nodeFormat_.channels, 1);
    const std::size_t bufferSamples = static_cast<std::size_t>(bufferFrames_) * channels;
    pending_.insert(pending_.end(), samples, samples + count);
    std::size_t offset = 0;
    // Fragments and tap buffers differ in size. With 4096 stereo frames a buffer takes 8192
    // samples: 7000 waiting plus 1920 new make 8920, so one buffer goes out and 728 samples stay.
    // Without a tap, full buffers are dropped. The time passed on is that of the delivery.
    while (pending_.size() - offset >= bufferSamples) {
        if (tap_) {
            tap_(pending_.data() + offset, bufferFrames_, monotonicNanos());
        }
        offset += bufferSamples;
    }
    // Erased once after the loop, so the remainder is moved only once.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void PulseMicrophoneEngine::onStreamState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseMicrophoneEngine*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        self->configurationChanged();
    }
    self->connection_.signal();
}

void PulseMicrophoneEngine::onStreamRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseMicrophoneEngine*>(userdata);
    readFloatFragments(stream, [self](const float* samples, std::size_t count) {
        if (samples != nullptr) {
            self->deliver(samples, count);
        } else {
            // A hole is filled with as many zeros as it lasts, so the tap's sample count keeps
            // pace with the stream.
            const std::vector<float> silence(count, 0.0f);
            self->deliver(silence.data(), count);
        }
    });
}

void PulseMicrophoneEngine::onStreamMoved(pa_stream*, void* userdata) {
    static_cast<PulseMicrophoneEngine*>(userdata)->configurationChanged();
}

void PulseMicrophoneEngine::onStreamSuspended(pa_stream* stream, void* userdata) {
    // The call gives 1 for suspended, 0 for resumed and a negative value for an error; only the
    // first is a change.
    if (pa_stream_is_suspended(stream) == 1) {
        static_cast<PulseMicrophoneEngine*>(userdata)->configurationChanged();
    }
}

}  // namespace quorix
