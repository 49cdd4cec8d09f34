#pragma once

#include "platform/audio/audio_backend.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace quorix {

// A scriptable microphone engine for tests: its formats and start outcome are set by the test,
// a start can be held until the test releases it, and the test pushes buffers through its tap.
class FakeMicrophoneEngine final : public MicrophoneEngine {
public:
    struct Script {
        AudioStreamFormat nodeFormat{48000, 2};
        AudioStreamFormat hardwareFormat{48000, 2};
        std::optional<QString> startError;
        bool holdStart = false;  // start() blocks until release()
    };

    explicit FakeMicrophoneEngine(Script script);

    AudioStreamFormat nodeFormat() const override { return script_.nodeFormat; }
    AudioStreamFormat hardwareFormat() const override { return script_.hardwareFormat; }
    void installTap(std::uint32_t bufferFrames, TapBlock block) override;
    std::expected<void, QString> start() override;
    void removeTapAndStop() override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

    // Lets a held start() return.
    void release();
    // Runs the tap with interleaved frames as the engine's audio thread would.
    void deliver(const float* interleaved, std::uint32_t frames, std::uint64_t hostTimeNanos = 1);
    void triggerConfigurationChange();

    bool tapInstalled() const;
    bool started() const;
    bool stopped() const;
    std::uint32_t tapBufferFrames() const;

private:
    Script script_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool releasedFlag_ = false;
    TapBlock tap_;
    std::uint32_t bufferFrames_ = 0;
    std::function<void()> configurationChange_;
    bool started_ = false;
    bool stopped_ = false;
};

// A scriptable input side: devices, the default input and the engines it hands out.
class FakeAudioInputSystem final : public AudioInputSystem {
public:
    std::unique_ptr<MicrophoneEngine> makeMicrophoneEngine() override;
    AudioDeviceId defaultInputDeviceId() override;
    std::vector<AudioInputDevice> inputDevices() override;
    std::optional<bool> deviceIsAlive(AudioDeviceId device) override;
    AudioStatus addDefaultInputListener(std::function<void()> listener) override;

    // The script of the next engines, used in order; the last one repeats.
    void scriptEngines(std::vector<FakeMicrophoneEngine::Script> scripts);
    void setDevices(std::vector<AudioInputDevice> devices);
    // Changes the default input and, when a listener is installed, calls it.
    void setDefaultInput(AudioDeviceId device, bool notify = true);
    void setListenerStatus(AudioStatus status);
    void notifyListener();

    // Every engine made so far, oldest first.
    std::vector<FakeMicrophoneEngine*> engines() const;
    FakeMicrophoneEngine* latestEngine() const;

private:
    mutable std::mutex mutex_;
    std::deque<FakeMicrophoneEngine::Script> scripts_{FakeMicrophoneEngine::Script{}};
    std::vector<AudioInputDevice> devices_;
    AudioDeviceId defaultInput_ = 0;
    AudioStatus listenerStatus_ = 0;
    std::function<void()> listener_;
    std::vector<std::shared_ptr<FakeMicrophoneEngine>> engines_;
};

}  // namespace quorix
