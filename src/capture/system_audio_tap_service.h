#pragma once

#include "capture/capture_errors.h"
#include "capture/clocked_serial_queue.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/pipeline_converter.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace quorix {

// The gate between the mix's audio thread and the capture service's buffer handler: a wrapper made
// for generation g delivers only while the gate is enabled at generation g, and delivers inside
// the gate's lock, so a stop waits for a delivery in progress and none follows it.
struct TapBufferDelivery {
    std::mutex lock;
    std::int64_t generation = 0;
    bool enabled = false;
};

// Captures what every other application plays, as 32-bit float, 16 kHz mono buffers with their
// monotonic time, for one buffer handler. Built on the audio layer's system-audio backend: a mix
// paced by a sink of ours ("Quorix System Audio") that records each other application's playback
// stream, added as the stream appears and released as it goes, while the streams already recorded
// play on untouched. Our own playback is never recorded. Keeps the mix alive: a silence watchdog,
// rebuilds after the mix fails or could not start (quick attempts, then every 30 s until it runs:
// the sound server may come late or go away for a while), and removal of sinks left over by an
// earlier run. Start,
// stop, listener events, the watchdog and rebuilds run one at a time on the control queue
// "com.quorix.app.tap.control"; delayed work there is timed by Clock::shared().
class SystemAudioTapService {
public:
    // Pipeline samples and their CLOCK_MONOTONIC time in nanoseconds.
    using BufferHandler = std::function<void(std::span<const float> samples, std::uint64_t monotonicNanos)>;
    // Sets (text) or clears (nothing) the capture service's system-audio message.
    using MessageHandler = std::function<void(std::optional<QString>)>;

    static constexpr double kWatchdogPeriod = 5.0;
    static constexpr double kSilenceThreshold = 20.0;
    static constexpr double kSilenceRebuildSpacing = 600.0;

    static SystemAudioTapService& shared();

    SystemAudioTapService(std::shared_ptr<SystemAudioBackend> backend, std::int64_t ownProcessId);
    ~SystemAudioTapService();
    SystemAudioTapService(const SystemAudioTapService&) = delete;
    SystemAudioTapService& operator=(const SystemAudioTapService&) = delete;

    // Blocks until the control queue has run the start; never call on the main thread.
    std::expected<void, SystemAudioTapError> start(BufferHandler handler);
    // Delivery ends at once; the teardown follows on the control queue.
    void stop(bool preservingHeardAudio);
    // Unloads every sink described "Quorix System Audio" (left by an earlier run).
    void removeLeftOverSinks();

    void setMessageHandler(MessageHandler handler);
    // Runs the control queue's due delayed work now (rebuilds, retries, watchdog ticks).
    void tick();
    // Waits until the control queue has run everything queued so far.
    void waitUntilIdle();
    // Quit, after stop(): runs what is queued and ends the control queue's thread; later
    // control work is dropped.
    void shutDown();

    // Read under the silence lock by the pipeline-health monitor.
    std::optional<QDateTime> lastOtherOutputSeenAt() const;

    // State for observers and tests (read on the control queue).
    bool isCapturing();
    // The playback streams (server indices) the mix records.
    std::vector<std::uint32_t> recordedStreams();
    std::int64_t silenceRebuildCount();
    bool everHeardAudioThisSession();

private:
    using Result = std::expected<void, SystemAudioTapError>;

    Result startMix();
    void stopMix();
    void teardownForStop(bool preservingHeardAudio);
    // Records every other application's stream not recorded yet and releases those that went.
    void syncStreams();
    bool otherStreamPlays();
    void installListener();
    void removeListener();
    void onBackendEvent(SystemAudioBackend::Event event);
    void rebuild(const QString& reason);
    void attemptRebuild();
    // Schedules the next attempt after a failed start or rebuild: 2, 5 and 15 s, then every 30 s
    // while capture wants system audio; the quick attempts running out is said and reported once.
    void retryAfterFailure(const SystemAudioTapError& error);
    void startWatchdog();
    void stopWatchdog();
    void armWatchdog(double delay);
    void watchdogTick();
    void mixBlock(std::span<const float> interleaved, std::uint64_t monotonicNanos);
    void sendMessage(std::optional<QString> message);

    std::shared_ptr<SystemAudioBackend> backend_;
    std::int64_t ownProcessId_;
    ClockedSerialQueue control_{QStringLiteral("com.quorix.app.tap.control")};
    std::shared_ptr<TapBufferDelivery> delivery_ = std::make_shared<TapBufferDelivery>();

    // Control queue state.
    BufferHandler bufferHandler_;
    bool isCapturing_ = false;
    std::vector<std::uint32_t> recordedStreams_;
    std::shared_ptr<ClockedSerialQueue::WorkItem> rebuildWorkItem_;
    std::int64_t rebuildAttempt_ = 0;
    bool listenerInstalled_ = false;
    bool listenerFailureLogged_ = false;
    std::shared_ptr<ClockedSerialQueue::WorkItem> silenceTimer_;
    std::int64_t silenceRebuildCount_ = 0;
    std::optional<QDateTime> lastSilenceRebuildAt_;
    bool silenceSurfaced_ = false;
    bool everHeardAudioThisSession_ = false;
    QString lastRebuildReason_;

    // Guarded by silenceLock_.
    mutable std::mutex silenceLock_;
    std::optional<QDateTime> lastNonZeroBufferAt_;
    std::optional<QDateTime> tapStartedAt_;
    std::optional<QDateTime> lastOtherOutputSeenAt_;

    // The mix format and its converter, set on the control queue and read by the mix block.
    std::mutex mixLock_;
    AudioStreamFormat mixFormat_;
    std::unique_ptr<PipelineConverter> converter_;
    std::vector<float> outputSamples_;

    std::mutex messageMutex_;
    MessageHandler messageHandler_;
};

}  // namespace quorix
