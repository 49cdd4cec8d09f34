#pragma once

#include "platform/audio/audio_backend.h"
#include "platform/audio/pulse_connection.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quorix {

// The system-audio side on a PulseAudio (or PipeWire-Pulse) server.
//
// - A "process object" is an application's playback stream (sink input); its process
//   identifier is the stream's application.process.id, and it "runs output" while not corked.
// - The "process tap" is one monitor record stream per tapped playback stream (the server
//   delivers just that stream's audio), each feeding a small jitter buffer.
// - The "aggregate device" is a null sink we load, described as "Quorix System Audio". The monitor
//   of that sink is the clock of the I/O cycle: each fragment it delivers pulls the same number of
//   frames from every tap buffer, sums them into one stereo buffer and runs the I/O block.
// - Listeners are server subscriptions: a change of the default sink, and playback streams
//   appearing or going away.
// Everything the server calls back runs on this backend's one loop thread (the I/O thread).
class PulseSystemAudioBackend final : public SystemAudioBackend {
public:
    PulseSystemAudioBackend();
    ~PulseSystemAudioBackend() override;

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

private:
    struct Tap {
        QString uid;
        std::vector<AudioObjectId> processes;
        std::uint32_t sampleRate = 48000;
    };
    struct Aggregate {
        QString sinkName;
        std::uint32_t sampleRate = 48000;
        QString tapUid;
    };
    struct TapStream {
        PulseSystemAudioBackend* owner = nullptr;
        pa_stream* stream = nullptr;
        std::deque<float> fifo;
        bool primed = false;
    };
    struct Running {
        AudioObjectId device = 0;
        IoProcHandle handle = 0;
        pa_stream* clock = nullptr;
        std::vector<std::unique_ptr<TapStream>> taps;
        std::vector<float> mix;
        std::uint32_t sampleRate = 48000;
    };

    bool ensureConnected();
    AudioStatus ensureSubscribed();
    void stopRunningLocked();
    void runCycle(std::size_t frames);
    void checkDefaultSink();
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* userdata);
    static void onClockRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onTapRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onStreamState(pa_stream* stream, void* userdata);

    PulseConnection connection_{QStringLiteral("Quorix system audio")};
    // A loop exists: the loop lock can be taken.
    bool connected_ = false;

    // Touched with the loop lock held.
    std::map<AudioObjectId, Tap> taps_;
    std::map<AudioObjectId, Aggregate> aggregates_;
    std::map<IoProcHandle, std::pair<AudioObjectId, IoBlock>> ioProcs_;
    std::unique_ptr<Running> running_;
    std::function<void()> outputListener_;
    std::function<void()> processListener_;
    QString lastDefaultSink_;
    AudioObjectId nextTapId_ = 1;
    IoProcHandle nextHandle_ = 1;
};

}  // namespace quorix
