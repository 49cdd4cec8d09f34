#pragma once

#include "platform/audio/audio_backend.h"
#include "platform/audio/pulse_connection.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace quorix {

// The system-audio mix on a PulseAudio (or PipeWire-Pulse) server.
//
// - The mix is paced by a null sink we load ("Quorix System Audio", named
//   `quorix_system_audio_<random>`): a record stream on its monitor delivers 10 ms fragments, and
//   each fragment pulls the same number of frames from every recorded stream's jitter buffer, sums
//   them into one interleaved stereo buffer and runs the mix block. A block waits (up to 250 ms)
//   for a stream whose audio is late rather than tear a hole into it.
// - A recorded playback stream is a monitor record stream on that one sink input
//   (`pa_stream_set_monitor_stream`): the server delivers just that stream's audio, resampled to
//   the mix format. Streams are added and released one at a time while the mix runs; a released
//   stream's buffered audio is still mixed until it is used up.
// - The default sink's monitor is held open with a short latency while the mix runs, so the sink
//   renders new playback in 10 ms steps rather than seconds ahead of time: a stream that appears
//   is recorded from its start instead of after the sink's first long block.
// - The listener hears sink-input appear/remove events, streams the server dropped (moved to
//   another sink, or ended) and a mix that stopped on its own.
// Everything the server calls back runs on this backend's one loop thread.
class PulseSystemAudioBackend final : public SystemAudioBackend {
public:
    PulseSystemAudioBackend();
    ~PulseSystemAudioBackend() override;

    std::optional<std::vector<PlaybackStream>> playbackStreams() override;
    std::expected<AudioStreamFormat, AudioStatus> startMix(const QString& description, MixBlock block) override;
    void stopMix() override;
    AudioStatus recordStream(std::uint32_t index) override;
    void releaseStream(std::uint32_t index) override;
    std::vector<std::uint32_t> recordedStreams() override;
    std::optional<std::vector<OutputSink>> sinks() override;
    AudioStatus unloadSink(std::uint32_t index) override;
    AudioStatus addListener(std::function<void(Event)> listener) override;
    void removeListener() override;

private:
    // One recorded playback stream and the audio it delivered that the mix has not used yet.
    struct Recorded {
        PulseSystemAudioBackend* owner = nullptr;
        std::uint32_t index = PA_INVALID_INDEX;
        pa_stream* stream = nullptr;  // null once released or dropped by the server
        std::deque<float> fifo;
        bool primed = false;
    };
    struct Mix {
        QString sinkName;
        std::uint32_t sinkModule = PA_INVALID_INDEX;
        std::uint32_t sampleRate = 48000;
        pa_stream* clock = nullptr;
        pa_stream* keeper = nullptr;
        QString keptSink;
        MixBlock block;
        std::vector<std::unique_ptr<Recorded>> streams;
        std::vector<float> buffer;
        // Frames the clock delivered that no block has mixed yet.
        std::size_t owedFrames = 0;
        bool failed = false;
    };

    bool ensureConnected();
    AudioStatus ensureSubscribed();
    // With the loop locked: waits (bounded) until the stream has left the creating state; its status.
    AudioStatus waitUntilConnected(pa_stream* stream);
    pa_stream* connectRecordStream(const char* name, const char* source, std::uint32_t monitoredStream);
    void releaseStreamLocked(pa_stream* stream);
    void stopMixLocked();
    // Re-points the latency keeper at the default sink's monitor (loop thread).
    void keepDefaultSink(const QString& sink);
    // Runs the blocks the clock asked for, as long as no live stream's audio is late (up to a
    // limit, then its gap is filled with silence).
    void runMixCycles();
    void mixFrames(std::size_t frames);
    void notify(Event event);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* userdata);
    static void onClockRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onRecordedRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onRecordedState(pa_stream* stream, void* userdata);
    static void onClockState(pa_stream* stream, void* userdata);
    static void onKeeperRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onStreamState(pa_stream* stream, void* userdata);

    PulseConnection connection_{QStringLiteral("Quorix system audio")};
    // A loop exists: the loop lock can be taken.
    std::atomic<bool> connected_{false};

    // Touched with the loop lock held.
    std::unique_ptr<Mix> mix_;
    std::function<void(Event)> listener_;
};

}  // namespace quorix
