#pragma once

#include "capture/capture_errors.h"
#include "capture/clocked_serial_queue.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/pipeline_converter.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace quorix {

// The gate between the tap's I/O thread and the capture service's buffer handler: a wrapper made
// for generation g delivers only while the gate is enabled at generation g, and delivers inside
// the gate's lock, so a stop waits for a delivery in progress and none follows it.
struct TapBufferDelivery {
    std::mutex lock;
    std::int64_t generation = 0;
    bool enabled = false;
};

// Captures what every other application plays, as 32-bit float, 16 kHz mono buffers with a host
// time, for one buffer handler. Built on the audio layer's system-audio backend: a tap over the
// other applications' playback streams, wrapped in a named device ("Quorix System Audio") whose
// I/O cycles this service converts and delivers. Keeps the tap alive: rebuilds after default
// output and playback-stream changes, a silence watchdog, bounded retries, and removal of devices
// left over by an earlier run. Start, stop, listeners, watchdog and rebuilds run one at a time on
// the control queue "com.quorix.app.tap.control"; delayed work there is timed by Clock::shared().
class SystemAudioTapService {
public:
    // Pipeline samples and the host time in nanoseconds (0 when the cycle had none).
    using BufferHandler = std::function<void(std::span<const float> samples, std::uint64_t hostTime)>;
    // Sets (text) or clears (nothing) the capture service's system-audio message.
    using MessageHandler = std::function<void(std::optional<QString>)>;

    static constexpr double kWatchdogPeriod = 5.0;
    static constexpr double kSilenceThreshold = 20.0;
    static constexpr double kSilenceRebuildSpacing = 600.0;
    static constexpr double kOutputChangeDelay = 2.0;
    static constexpr double kProcessListChangeDelay = 3.0;
    static constexpr double kProcessListRebuildSpacing = 15.0;

    static SystemAudioTapService& shared();

    SystemAudioTapService(std::shared_ptr<SystemAudioBackend> backend, std::int64_t ownProcessId);
    ~SystemAudioTapService();
    SystemAudioTapService(const SystemAudioTapService&) = delete;
    SystemAudioTapService& operator=(const SystemAudioTapService&) = delete;

    // Blocks until the control queue has run the start; never call on the main thread.
    std::expected<void, SystemAudioTapError> start(BufferHandler handler);
    // Delivery ends at once; the teardown follows on the control queue.
    void stop(bool preservingHeardAudio);
    // Removes every device named "Quorix System Audio" (left by an earlier run).
    void destroyOrphanAggregates();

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
    std::vector<AudioObjectId> tappedProcessObjects();
    std::int64_t silenceRebuildCount();
    bool everHeardAudioThisSession();

private:
    using Result = std::expected<void, SystemAudioTapError>;

    Result buildAndStart();
    Result buildProcessTap();
    Result buildAggregateDevice();
    Result readFormatAndBuildConverter();
    Result registerIoBlock();
    void teardown();
    void teardownForStop(bool preservingHeardAudio);
    std::vector<AudioObjectId> otherProcessObjects();
    bool otherProcessRunsOutput();
    void installListeners();
    void removeListeners();
    void scheduleRebuild(const QString& reason, bool processListChange, double delay);
    void performRebuild(const QString& reason, bool processListChange);
    void rebuild();
    void startWatchdog();
    void stopWatchdog();
    void armWatchdog(double delay);
    void watchdogTick();
    void ioCycle(const TapIoCycle& cycle);
    void sendMessage(std::optional<QString> message);

    std::shared_ptr<SystemAudioBackend> backend_;
    std::int64_t ownProcessId_;
    ClockedSerialQueue control_{QStringLiteral("com.quorix.app.tap.control")};
    std::shared_ptr<TapBufferDelivery> delivery_ = std::make_shared<TapBufferDelivery>();

    // Control queue state.
    AudioObjectId processTapID_ = 0;
    AudioObjectId aggregateDeviceID_ = 0;
    std::optional<SystemAudioBackend::IoProcHandle> ioProcID_;
    TapStreamFormat tapStreamFormat_;
    std::unique_ptr<PipelineConverter> converter_;
    std::optional<AudioStreamFormat> sourceFormat_;
    BufferHandler bufferHandler_;
    bool isCapturing_ = false;
    std::shared_ptr<ClockedSerialQueue::WorkItem> rebuildWorkItem_;
    std::int64_t rebuildAttempt_ = 0;
    bool deviceListenerInstalled_ = false;
    bool processListListenerInstalled_ = false;
    std::vector<AudioObjectId> tappedProcessObjects_;
    std::shared_ptr<ClockedSerialQueue::WorkItem> silenceTimer_;
    std::int64_t silenceRebuildCount_ = 0;
    std::optional<QDateTime> lastSilenceRebuildAt_;
    bool silenceSurfaced_ = false;
    bool everHeardAudioThisSession_ = false;
    bool isRebuilding_ = false;
    QString lastRebuildReason_ = QStringLiteral("output device change");
    std::optional<QDateTime> lastProcessListRebuildAt_;

    // Guarded by silenceLock_.
    mutable std::mutex silenceLock_;
    std::optional<QDateTime> lastNonZeroBufferAt_;
    std::optional<QDateTime> tapStartedAt_;
    std::optional<QDateTime> lastOtherOutputSeenAt_;

    // I/O thread scratch space.
    std::vector<float> sourceSamples_;
    std::vector<float> outputSamples_;

    std::mutex messageMutex_;
    MessageHandler messageHandler_;
};

}  // namespace quorix
