/*
 * Decodes a file completely in open(), then lets the sound server pull the samples through
 * callbacks on the connection's loop thread. play() connects a stream and waits until it is ready;
 * onWritable() fills it and asks for a drain after the last sample, and onDrained() reports the
 * end. Every outcome passes through finishLocked(), which moves it to the player's thread before
 * finished() is emitted. Stream state belongs to the loop lock, while ended_ belongs to the
 * player's thread.
 */
#include "platform/audio/pulse_audio_output.h"

#include "core/regular_file.h"

#include <QPointer>

#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace quorix {

namespace {

struct DecodedAudio {
    std::vector<float> samples;  // mono
    int rate = 0;
};

std::expected<DecodedAudio, QString> decode(const QString& path) {
    // A voice snippet is not a file we just wrote: a pipe in its place is refused, not waited on.
    const auto fd = openRegularFileForReading(path);
    if (!fd) {
        return std::unexpected(QStringLiteral("The audio file could not be opened: %1").arg(fd.error()));
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(*fd, SFM_READ, &info, SF_FALSE);
    // SF_FALSE leaves the descriptor ours, so it has to be closed here and in Closer.
    if (file == nullptr) {
        ::close(*fd);
        return std::unexpected(QStringLiteral("The audio file could not be opened: %1")
                                   .arg(QString::fromUtf8(sf_strerror(nullptr))));
    }
    struct Closer {
        SNDFILE* file;
        int fd;
        ~Closer() {
            // The sound file goes first because it still refers to the descriptor.
            sf_close(file);
            ::close(fd);
        }
    } closer{file, *fd};
    if (info.channels < 1 || info.samplerate < 1 || std::uint32_t(info.samplerate) > PA_RATE_MAX) {
        return std::unexpected(QStringLiteral("The audio file has an unsupported format."));
    }
    // Checked before the reserve below, so the length a header claims cannot ask for unbounded
    // memory. At 44,100 Hz the limit is 476,280,000 frames.
    if (info.frames > sf_count_t(PulseAudioOutput::kMaximumSeconds * info.samplerate)) {
        return std::unexpected(QStringLiteral("The audio file is too long to play."));
    }
    DecodedAudio decoded;
    decoded.rate = info.samplerate;
    decoded.samples.reserve(std::size_t(std::max<sf_count_t>(info.frames, 0)));
    const int channels = info.channels;
    std::vector<float> block(std::size_t(4096) * std::size_t(channels));
    for (;;) {
        const sf_count_t read = sf_readf_float(file, block.data(), 4096);
        if (read <= 0) {
            break;
        }
        for (sf_count_t frame = 0; frame < read; ++frame) {
            float sum = 0;
            for (int channel = 0; channel < channels; ++channel) {
                sum += block[std::size_t(frame) * std::size_t(channels) + std::size_t(channel)];
            }
            decoded.samples.push_back(sum / float(channels));
        }
    }
    // A read returns zero or less at the end and on an error alike; only this check tells them
    // apart, and a partly decoded file is refused.
    if (sf_error(file) != SF_ERR_NO_ERROR) {
        return std::unexpected(QStringLiteral("The audio file could not be read: %1")
                                   .arg(QString::fromUtf8(sf_strerror(file))));
    }
    return decoded;
}

// One playback stream. Its stream state is touched only with the connection's loop locked.
class PulseAudioPlayer final : public AudioPlayer {
public:
    PulseAudioPlayer(std::shared_ptr<PulseConnection> connection, DecodedAudio audio, float volume)
        : connection_(std::move(connection)), audio_(std::move(audio)), volume_(std::clamp(volume, 0.0f, 1.0f)) {}

    ~PulseAudioPlayer() override { stop(); }

    bool play() override {
        // A player that is already started, stopped or finished cannot be started again.
        if (stream_ != nullptr || ended_) {
            return false;
        }
        if (!connection_->ensureConnected()) {
            return false;
        }
        PulseLock lock(*connection_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(audio_.rate), 1};
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
        stream_ = pa_stream_new_with_proplist(connection_->context(), "Statement playback", &spec, nullptr, properties);
        pa_proplist_free(properties);
        if (stream_ == nullptr) {
            return false;
        }
        pa_stream_set_state_callback(stream_, &PulseAudioPlayer::onState, this);
        pa_stream_set_write_callback(stream_, &PulseAudioPlayer::onWritable, this);
        pa_cvolume level;
        // The server's volume scale is cubic, so the linear value is converted: 0.5 becomes about
        // 0.79 of the normal level. Passing half the normal level would sound at only an eighth of
        // the amplitude.
        pa_cvolume_set(&level, 1, pa_sw_volume_from_linear(double(volume_)));
        if (pa_stream_connect_playback(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS, &level, nullptr) < 0) {
            releaseLocked();
            return false;
        }
        // The wait also ends on a failed or terminated stream, which can no longer become ready;
        // the state is therefore read again below.
        auto waited = connection_->waitLockedUntil([this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!waited || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            releaseLocked();
            return false;
        }
        return true;
    }

    void stop() override {
        // Set before anything else, so a finish already queued for this thread is dropped and a
        // stopped sound does not emit finished().
        ended_ = true;
        if (stream_ == nullptr) {
            return;
        }
        PulseLock lock(*connection_);
        releaseLocked();
    }

private:
    // Needs the loop lock and a non-null stream_. The drain is cancelled and both callbacks are
    // cleared before the disconnect; otherwise our own disconnect would reach onState() as a
    // failure, or a late callback could use a destroyed player.
    void releaseLocked() {
        if (drain_ != nullptr) {
            pa_operation_cancel(drain_);
            pa_operation_unref(drain_);
            drain_ = nullptr;
        }
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            pa_stream_disconnect(stream_);
        }
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // Loop thread, lock held: hands the outcome to the player's own thread. The player cannot be
    // destroyed meanwhile (stop() takes the lock first), and a posted call dies with its receiver.
    void finishLocked(bool successfully) {
        // Only the first outcome counts, for example when a failed write is followed by a failed
        // stream.
        if (reported_) {
            return;
        }
        reported_ = true;
        QPointer<PulseAudioPlayer> self(this);
        QMetaObject::invokeMethod(
            this, [self, successfully] {
                if (self && !self->ended_) {
                    self->ended_ = true;
                    emit self->finished(successfully);
                }
            },
            Qt::QueuedConnection);
    }

    static void onState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseAudioPlayer*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->finishLocked(false);
        }
        // Wakes play(), which waits for the stream to become ready or fail.
        self->connection_->signal();
    }

    static void onWritable(pa_stream* stream, std::size_t bytes, void* userdata) {
        auto* self = static_cast<PulseAudioPlayer*>(userdata);
        const std::size_t total = self->audio_.samples.size() * sizeof(float);
        // Limited to what is left and rounded down to whole samples: a request for 4,098 bytes
        // with 10,000 left writes 4,096.
        const std::size_t count = std::min(bytes, total - self->writtenBytes_) / sizeof(float) * sizeof(float);
        if (count > 0) {
            const auto* data = reinterpret_cast<const char*>(self->audio_.samples.data()) + self->writtenBytes_;
            // With no free callback given, the library copies the data, so the sample buffer needs
            // no handover.
            if (pa_stream_write(stream, data, count, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                self->finishLocked(false);
                return;
            }
            self->writtenBytes_ += count;
        }
        // True once less than one whole sample is left. With an empty file this holds on the first
        // request, so the drain starts without any write.
        if (self->writtenBytes_ + sizeof(float) > total && self->drain_ == nullptr) {
            // Everything is written: the server reports back once it has played the last sample.
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            self->drain_ = pa_stream_drain(stream, &PulseAudioPlayer::onDrained, self);
            if (self->drain_ == nullptr) {
                self->finishLocked(false);
            }
        }
    }

    static void onDrained(pa_stream*, int success, void* userdata) {
        // drain_ keeps its reference after this; releaseLocked() gives it up.
        static_cast<PulseAudioPlayer*>(userdata)->finishLocked(success != 0);
    }

    std::shared_ptr<PulseConnection> connection_;
    DecodedAudio audio_;
    float volume_;
    pa_stream* stream_ = nullptr;     // loop lock
    pa_operation* drain_ = nullptr;   // loop lock
    std::size_t writtenBytes_ = 0;    // loop lock
    bool reported_ = false;           // loop lock
    bool ended_ = false;              // player's thread
};

}  // namespace

PulseAudioOutput::PulseAudioOutput(PulseLimits limits)
    : connection_(std::make_shared<PulseConnection>(QStringLiteral("Quorix playback"), limits)) {}

PulseAudioOutput::~PulseAudioOutput() = default;

std::expected<std::unique_ptr<AudioPlayer>, QString> PulseAudioOutput::open(const QString& path, float volume) {
    auto decoded = decode(path);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    // Each player shares ownership of the connection, so it can outlive this output. Nothing
    // connects to the server until play(), so a decoding error is reported even when the server is
    // down.
    return std::unique_ptr<AudioPlayer>(std::make_unique<PulseAudioPlayer>(connection_, std::move(*decoded), volume));
}

}  // namespace quorix
