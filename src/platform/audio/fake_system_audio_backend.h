#pragma once

#include "platform/audio/audio_backend.h"

#include <map>
#include <mutex>
#include <vector>

namespace quorix {

// A scriptable system-audio side for tests: playback streams, a failing status for any step,
// left-over sinks, listener events, and mix blocks pushed by the test.
class FakeSystemAudioBackend final : public SystemAudioBackend {
public:
    enum class Step { startMix, recordStream, unloadSink, addListener };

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

    // Script.
    void setStreams(std::vector<PlaybackStream> streams);
    // A step's status; 0 restores success. `times` failures, then success again (-1 = always).
    void failStep(Step step, AudioStatus status, int times = -1);
    void setMixFormat(const AudioStreamFormat& format);
    // A sink the server lists, e.g. a left-over mix sink.
    void addSink(std::uint32_t index, QString description);

    // Drive.
    // Runs the mix block once, as the backend's loop thread would; false when no mix runs.
    bool runCycle(const std::vector<float>& interleaved, std::uint64_t monotonicNanos = 1);
    // The listener hears an event, as from the server (a stream appeared or went away; the mix
    // stopped). A stream the server dropped is no longer recorded.
    void trigger(Event event);
    void dropRecordedStream(std::uint32_t index);

    // Observe.
    bool running() const;
    // Calls of startMix(), failed ones included.
    int mixStarts() const;
    QString lastMixDescription() const;
    // Every stream ever recorded, in order, and every release.
    std::vector<std::uint32_t> recordings() const;
    std::vector<std::uint32_t> releases() const;
    std::vector<std::uint32_t> unloadedSinks() const;
    bool hasListener() const;

private:
    AudioStatus stepStatus(Step step);

    mutable std::mutex mutex_;
    std::mutex cycleMutex_;
    std::vector<PlaybackStream> streams_;
    std::map<Step, std::pair<AudioStatus, int>> failures_;
    AudioStreamFormat mixFormat_{48000, 2};
    std::map<std::uint32_t, QString> sinks_{{0, QStringLiteral("Speakers")}};
    std::uint32_t nextSink_ = 100;
    std::uint32_t mixSink_ = 0;
    MixBlock block_;
    int mixStarts_ = 0;
    QString lastDescription_;
    std::vector<std::uint32_t> recorded_;
    std::vector<std::uint32_t> recordings_;
    std::vector<std::uint32_t> releases_;
    std::vector<std::uint32_t> unloaded_;
    std::function<void(Event)> listener_;
};

}  // namespace quorix
