/*
 * Stands in for the sound server's input side with engines that follow a script and deliver audio
 * only when told to. The system takes the next script for each new engine, keeps a share of that
 * engine and hands out a wrapper around the same object, so a caller can drive and inspect it
 * through engines() or latestEngine() while the code under test owns the wrapper. Engine and
 * system each guard their state with a mutex, since calls may come from several threads.
 */
#include "platform/audio/fake_audio_input_system.h"

namespace quorix {

namespace {

// Hands out a shared engine as a unique one, so the fake keeps watching engines it gave away.
class SharedEngine final : public MicrophoneEngine {
public:
    explicit SharedEngine(std::shared_ptr<FakeMicrophoneEngine> engine) : engine_(std::move(engine)) {}
    AudioStreamFormat nodeFormat() const override { return engine_->nodeFormat(); }
    AudioStreamFormat hardwareFormat() const override { return engine_->hardwareFormat(); }
    void installTap(std::uint32_t frames, TapBlock block) override { engine_->installTap(frames, std::move(block)); }
    std::expected<void, QString> start() override { return engine_->start(); }
    void removeTapAndStop() override { engine_->removeTapAndStop(); }
    void setConfigurationChangeHandler(std::function<void()> handler) override {
        engine_->setConfigurationChangeHandler(std::move(handler));
    }

private:
    // Destroying the wrapper drops only this share; the engine and its recorded state stay
    // readable through the system.
    std::shared_ptr<FakeMicrophoneEngine> engine_;
};

}  // namespace

FakeMicrophoneEngine::FakeMicrophoneEngine(Script script) : script_(std::move(script)) {}

void FakeMicrophoneEngine::installTap(std::uint32_t bufferFrames, TapBlock block) {
    std::lock_guard guard(mutex_);
    bufferFrames_ = bufferFrames;
    tap_ = std::move(block);
}

std::expected<void, QString> FakeMicrophoneEngine::start() {
    std::unique_lock guard(mutex_);
    if (script_.holdStart) {
        // Waiting gives up the mutex, so other calls on the engine go on while start is held. The
        // flag is kept, so a release that comes before start is not lost and start then passes
        // straight through.
        released_.wait(guard, [this] { return releasedFlag_; });
    }
    // A scripted error returns with started_ unset, so deliver stays silent even when a tap is
    // installed.
    if (script_.startError) {
        return std::unexpected(*script_.startError);
    }
    started_ = true;
    return {};
}

void FakeMicrophoneEngine::removeTapAndStop() {
    std::lock_guard guard(mutex_);
    tap_ = nullptr;
    // started_ is left as it was: an engine that ran and was stopped reports both started and
    // stopped.
    stopped_ = true;
}

void FakeMicrophoneEngine::setConfigurationChangeHandler(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    configurationChange_ = std::move(handler);
}

void FakeMicrophoneEngine::release() {
    std::lock_guard guard(mutex_);
    releasedFlag_ = true;
    released_.notify_all();
}

void FakeMicrophoneEngine::deliver(const float* interleaved, std::uint32_t frames, std::uint64_t hostTimeNanos) {
    // The mutex is held while the tap runs, so removeTapAndStop on another thread waits for the
    // current block and no tap call follows its return. Buffers delivered before start or after
    // removal are dropped.
    std::lock_guard guard(mutex_);
    if (tap_ && started_) {
        tap_(interleaved, frames, hostTimeNanos);
    }
}

void FakeMicrophoneEngine::triggerConfigurationChange() {
    std::function<void()> handler;
    {
        std::lock_guard guard(mutex_);
        // Copied under the lock and called outside it, so the handler may call back into the
        // engine, for example to stop it.
        handler = configurationChange_;
    }
    if (handler) {
        handler();
    }
}

bool FakeMicrophoneEngine::tapInstalled() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(tap_);
}

bool FakeMicrophoneEngine::started() const {
    std::lock_guard guard(mutex_);
    return started_;
}

bool FakeMicrophoneEngine::stopped() const {
    std::lock_guard guard(mutex_);
    return stopped_;
}

std::uint32_t FakeMicrophoneEngine::tapBufferFrames() const {
    std::lock_guard guard(mutex_);
    return bufferFrames_;
}

std::unique_ptr<MicrophoneEngine> FakeAudioInputSystem::makeMicrophoneEngine() {
    std::lock_guard guard(mutex_);
    // The last script is never used up: with scripts A and B, three engines get A, B and B.
    FakeMicrophoneEngine::Script script = scripts_.front();
    if (scripts_.size() > 1) {
        scripts_.pop_front();
    }
    auto engine = std::make_shared<FakeMicrophoneEngine>(script);
    engines_.push_back(engine);
    return std::make_unique<SharedEngine>(engine);
}

AudioDeviceId FakeAudioInputSystem::defaultInputDeviceId() {
    std::lock_guard guard(mutex_);
    return defaultInput_;
}

std::vector<AudioInputDevice> FakeAudioInputSystem::inputDevices() {
    std::lock_guard guard(mutex_);
    return devices_;
}

// A device counts as alive exactly when it is in the current device list; the absent answer is not
// produced here.
std::optional<bool> FakeAudioInputSystem::deviceIsAlive(AudioDeviceId device) {
    std::lock_guard guard(mutex_);
    for (const auto& known : devices_) {
        if (known.id == device) {
            return true;
        }
    }
    return false;
}

AudioStatus FakeAudioInputSystem::addDefaultInputListener(std::function<void()> listener) {
    std::lock_guard guard(mutex_);
    // A scripted failure leaves a listener installed earlier in place.
    if (listenerStatus_ != 0) {
        return listenerStatus_;
    }
    listener_ = std::move(listener);
    return 0;
}

void FakeAudioInputSystem::scriptEngines(std::vector<FakeMicrophoneEngine::Script> scripts) {
    std::lock_guard guard(mutex_);
    scripts_.assign(scripts.begin(), scripts.end());
    // The list must hold at least one script because making an engine reads its front; an empty
    // argument becomes one default script.
    if (scripts_.empty()) {
        scripts_.push_back({});
    }
}

void FakeAudioInputSystem::setDevices(std::vector<AudioInputDevice> devices) {
    std::lock_guard guard(mutex_);
    devices_ = std::move(devices);
}

void FakeAudioInputSystem::setDefaultInput(AudioDeviceId device, bool notify) {
    {
        // The lock ends before notifying, because notifyListener takes the same mutex. Without
        // notify the default changes silently.
        std::lock_guard guard(mutex_);
        defaultInput_ = device;
    }
    if (notify) {
        notifyListener();
    }
}

void FakeAudioInputSystem::setListenerStatus(AudioStatus status) {
    std::lock_guard guard(mutex_);
    listenerStatus_ = status;
}

void FakeAudioInputSystem::notifyListener() {
    std::function<void()> listener;
    {
        std::lock_guard guard(mutex_);
        listener = listener_;
    }
    if (listener) {
        listener();
    }
}

// The pointers are borrowed: the system's shares keep the engines alive, so they must not be used
// after the system is gone.
std::vector<FakeMicrophoneEngine*> FakeAudioInputSystem::engines() const {
    std::lock_guard guard(mutex_);
    std::vector<FakeMicrophoneEngine*> all;
    for (const auto& engine : engines_) {
        all.push_back(engine.get());
    }
    return all;
}

FakeMicrophoneEngine* FakeAudioInputSystem::latestEngine() const {
    std::lock_guard guard(mutex_);
    return engines_.empty() ? nullptr : engines_.back().get();
}

}  // namespace quorix
