/*
 * Captures what other applications play and feeds it as pipeline samples to one handler, keeping
 * the mix going through failures and silence. start() opens the delivery gate, then the control
 * queue builds the mix, attaches the streams and arms the watchdog. Blocks arrive in mixBlock(),
 * are converted and pass through the gate. Backend events, watchdog ticks and retries run on the
 * control queue and meet in attemptRebuild(), which takes the mix down and starts it again.
 * Separate locks cover the gate, the silence times, the converter and the message handler.
 */
#include "capture/system_audio_tap_service.h"

#include "core/app_log.h"
#include "core/log_numbers.h"
#include "core/clock.h"
#include "capture/capture_diagnostics.h"
#include "platform/audio/pulse_system_audio_backend.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quorix {

namespace {

const QString kMixSinkDescription = QStringLiteral("Quorix System Audio");
constexpr double kRebuildRetryDelays[] = {2.0, 5.0, 15.0};
// After the quick attempts the mix is tried again at this interval for as long as capture wants
// it: a sound server that comes late, or comes back after a while, is followed.
constexpr double kRebuildRetryInterval = 30.0;
std::atomic<bool> hasLoggedFirstBlock{false};

SystemAudioTapError tapError(SystemAudioTapError::Kind kind, std::int32_t status = 0) {
    SystemAudioTapError error;
    error.kind = kind;
    error.status = status;
    return error;
}

}  // namespace

SystemAudioTapService& SystemAudioTapService::shared() {
    static auto* service = new SystemAudioTapService(std::make_shared<PulseSystemAudioBackend>(),
                                                     QCoreApplication::applicationPid());
    return *service;
}

SystemAudioTapService::SystemAudioTapService(std::shared_ptr<SystemAudioBackend> backend, std::int64_t ownProcessId)
    : backend_(std::move(backend)), ownProcessId_(ownProcessId) {}

SystemAudioTapService::~SystemAudioTapService() {
    {
        // The gate's lock is released before the sync below: a start still queued takes it on the
        // control queue, and holding it here would leave both waiting.
        std::lock_guard guard(delivery_->lock);
        delivery_->enabled = false;
        delivery_->generation += 1;
    }
    control_.sync([this] { teardownForStop(false); });
}

std::expected<void, SystemAudioTapError> SystemAudioTapService::start(BufferHandler handler) {
    std::int64_t generation = 0;
    {
        std::lock_guard guard(delivery_->lock);
        // A second start while the gate is open shares its generation, so the running wrapper
        // stays valid. After a stop the number moves on: the first start gives 1, a stop 2, the
        // next start 3, and a wrapper made for 1 cannot deliver again.
        if (!delivery_->enabled) {
            delivery_->generation += 1;
            delivery_->enabled = true;
        }
        generation = delivery_->generation;
    }
    Result result;
    control_.sync([&] {
        {
            std::lock_guard guard(delivery_->lock);
            // A stop that came between opening the gate and this job has moved the generation on;
            // a mix built now would run with nobody wanting it.
            if (!delivery_->enabled || delivery_->generation != generation) {
                result = std::unexpected(tapError(SystemAudioTapError::Kind::cancelled));
                return;
            }
        }
        if (isCapturing_) {
            return;
        }
        // The handler runs with the gate's lock held, so it must not call start() or stop(), which
        // take the same non-recursive mutex.
        bufferHandler_ = [delivery = delivery_, generation, handler](std::span<const float> samples,
                                                                     std::uint64_t monotonicNanos) {
            std::lock_guard guard(delivery->lock);
            if (delivery->enabled && delivery->generation == generation) {
                handler(samples, monotonicNanos);
            }
        };
        // Left-over sinks go first because they are matched by description alone: once startMix()
        // has made a sink with that description, this call would unload it too.
        removeLeftOverSinks();
        installListener();
        result = startMix();
        if (!result) {
            // No sound server yet (a desktop session often starts it after us), or it refused the
            // mix: the start stays wanted and is tried again as a rebuild is.
            lastRebuildReason_ = QStringLiteral("start failed");
            rebuildAttempt_ = 0;
            retryAfterFailure(result.error());
        }
    });
    // A failure is returned even though a retry is scheduled, so the same handler can begin to
    // receive samples later unless stop() is called.
    return result;
}

void SystemAudioTapService::stop(bool preservingHeardAudio) {
    // The lock is held until the teardown is queued. A start() needs it to get its generation, so
    // its control job lands behind this teardown and is not undone by it.
    std::lock_guard guard(delivery_->lock);
    delivery_->enabled = false;
    delivery_->generation += 1;
    control_.async([this, preservingHeardAudio] { teardownForStop(preservingHeardAudio); });
}

// The listener and timers go before the mix, so nothing new asks for a rebuild. bufferHandler_ is
// cleared last: stopMix() removes the converter under mixLock_, after which mixBlock() returns
// before it looks at the handler. Events or retries that still run find the handler null and do
// nothing.
void SystemAudioTapService::teardownForStop(bool preservingHeardAudio) {
    removeListener();
    stopWatchdog();
    everHeardAudioThisSession_ = preservingHeardAudio && everHeardAudioThisSession_;
    if (rebuildWorkItem_) {
        rebuildWorkItem_->cancel();
        rebuildWorkItem_.reset();
    }
    rebuildAttempt_ = 0;
    const bool wasCapturing = isCapturing_;
    stopMix();
    bufferHandler_ = nullptr;
    if (wasCapturing) {
        qCInfo(AppLog::audio()) << "System audio mix stopped";
    }
}

SystemAudioTapService::Result SystemAudioTapService::startMix() {
    const auto format = backend_->startMix(
        kMixSinkDescription, [this](std::span<const float> interleaved, std::uint64_t monotonicNanos) {
            mixBlock(interleaved, monotonicNanos);
        });
    if (!format) {
        return std::unexpected(tapError(SystemAudioTapError::Kind::mixStartFailed, format.error()));
    }
    QString error;
    // A format with no rate or no channels fails without trying create(). The backend's mix is
    // already running by now, so it is stopped before the error goes back.
    auto converter = format->sampleRate > 0 && format->channels > 0 ? PipelineConverter::create(*format, &error) : nullptr;
    if (!converter) {
        backend_->stopMix();
        return std::unexpected(tapError(SystemAudioTapError::Kind::formatConversionFailed));
    }
    {
        // Format and converter change together under the lock, so a block never splits frames by
        // one format and converts by another. Blocks that arrive earlier find no converter and are
        // dropped.
        std::lock_guard guard(mixLock_);
        mixFormat_ = *format;
        converter_ = std::move(converter);
    }
    // Has to be set before syncStreams(), which returns at once while it is false.
    isCapturing_ = true;
    {
        std::lock_guard guard(silenceLock_);
        // Silence is measured per mix: the last sound heard is forgotten and the start time takes
        // its place, so a rebuilt mix gets the full threshold before it is judged.
        tapStartedAt_ = Clock::shared()->now();
        lastNonZeroBufferAt_.reset();
    }
    startWatchdog();
    syncStreams();
    qCInfo(AppLog::audio()).noquote() << QStringLiteral("System audio mix started — %1, %2 channels, recording %3 stream(s)")
                                             .arg(LogNumbers::hertz(format->sampleRate))
                                             .arg(format->channels)
                                             .arg(recordedStreams_.size());
    return {};
}

// Also reached with no mix running, as when a retry follows a failed start, so the backend has to
// accept that. Taking mixLock_ waits for a block being converted before the converter is
// destroyed.
void SystemAudioTapService::stopMix() {
    backend_->stopMix();
    {
        std::lock_guard guard(mixLock_);
        converter_.reset();
    }
    isCapturing_ = false;
    recordedStreams_.clear();
}

// Compares the server's streams with the recorded ones and changes only the difference. With 5 and
// 8 played by others, 3 by us, and 5 and 7 recorded, 7 is released, 8 is added and 5 is left
// alone.
void SystemAudioTapService::syncStreams() {
    if (!isCapturing_) {
        return;
    }
    const auto streams = backend_->playbackStreams();
    // No list is not an empty list: treating it as one would release each recorded stream.
    if (!streams) {
        return;
    }
    std::vector<std::uint32_t> others;
    for (const auto& stream : *streams) {
        if (stream.processId != ownProcessId_) {
            others.push_back(stream.index);
        }
    }
    for (const std::uint32_t index : backend_->recordedStreams()) {
        if (std::find(others.begin(), others.end(), index) == others.end()) {
            backend_->releaseStream(index);
        }
    }
    const std::vector<std::uint32_t> recorded = backend_->recordedStreams();
    for (const std::uint32_t index : others) {
        if (std::find(recorded.begin(), recorded.end(), index) != recorded.end()) {
            continue;
        }
        if (const AudioStatus status = backend_->recordStream(index); status != 0) {
            // It may have ended meanwhile; one that remains is tried again at the next event or tick.
            qCWarning(AppLog::audio()).noquote()
                << QStringLiteral("Could not record playback stream %1: status=%2").arg(index).arg(status);
        }
    }
    recordedStreams_ = backend_->recordedStreams();
}

void SystemAudioTapService::removeLeftOverSinks() {
    const auto sinks = backend_->sinks();
    if (!sinks) {
        return;
    }
    std::int64_t removed = 0;
    for (const auto& sink : *sinks) {
        if (sink.description != kMixSinkDescription) {
            continue;
        }
        if (const AudioStatus status = backend_->unloadSink(sink.index); status != 0) {
            qCCritical(AppLog::audio()).noquote()
                << QStringLiteral("Failed to remove left-over system-audio sink %1: status=%2").arg(sink.index).arg(status);
        } else {
            ++removed;
        }
    }
    if (removed > 0) {
        qCInfo(AppLog::audio()).noquote() << QStringLiteral("Removed %1 left-over system-audio sink(s)").arg(removed);
    }
}

void SystemAudioTapService::installListener() {
    if (listenerInstalled_) {
        return;
    }
    const AudioStatus status = backend_->addListener([this](SystemAudioBackend::Event event) {
        control_.async([this, event] { onBackendEvent(event); });
    });
    if (status == 0) {
        listenerInstalled_ = true;
        listenerFailureLogged_ = false;
    } else if (!listenerFailureLogged_) {
        // Tried again at every rebuild attempt until the server answers; said once.
        listenerFailureLogged_ = true;
        qCCritical(AppLog::audio()).noquote()
            << QStringLiteral("Failed to install the playback-stream listener: status=%1").arg(status);
    }
}

void SystemAudioTapService::removeListener() {
    if (listenerInstalled_) {
        backend_->removeListener();
        listenerInstalled_ = false;
    }
}

void SystemAudioTapService::onBackendEvent(SystemAudioBackend::Event event) {
    if (!bufferHandler_) {
        return;
    }
    switch (event) {
    case SystemAudioBackend::Event::streamsChanged:
        if (isCapturing_) {
            syncStreams();
        } else if (rebuildWorkItem_) {
            // The mix is down and waiting for its next attempt: the server answers, and a stream
            // to record is worth that attempt now (the back-off goes on if it fails).
            rebuildWorkItem_->cancel();
            // Goes straight to the attempt, not through rebuild(), so rebuildAttempt_ keeps its
            // value and repeated stream events cannot restart the back-off.
            attemptRebuild();
        } else {
            rebuild(QStringLiteral("playback streams changed"));
        }
        return;
    case SystemAudioBackend::Event::mixFailed:
        if (isCapturing_) {
            rebuild(QStringLiteral("mix stopped"));
        }
        return;
    }
}

// For a new cause: a pending retry is dropped, the back-off starts over and the first attempt runs
// at once. The reason is kept for the message sent if the quick attempts run out.
void SystemAudioTapService::rebuild(const QString& reason) {
    if (rebuildWorkItem_) {
        rebuildWorkItem_->cancel();
        rebuildWorkItem_.reset();
    }
    rebuildAttempt_ = 0;
    lastRebuildReason_ = reason;
    qCInfo(AppLog::audio()).noquote() << reason + QStringLiteral(" — rebuilding the system audio mix");
    leaveCaptureBreadcrumb(BreadcrumbLevel::info, QStringLiteral("audio.tap"), reason + QStringLiteral(" — rebuilding tap"));
    attemptRebuild();
}

void SystemAudioTapService::attemptRebuild() {
    rebuildWorkItem_.reset();
    stopMix();
    // As at start: sinks an earlier mix left behind go, and a listener that failed to install
    // is tried again.
    removeLeftOverSinks();
    installListener();
    const Result result = startMix();
    if (result) {
        rebuildAttempt_ = 0;
        leaveCaptureBreadcrumb(BreadcrumbLevel::info, QStringLiteral("audio.tap"),
                               QStringLiteral("tap rebuilt (%1 streams)").arg(recordedStreams_.size()));
        sendMessage(std::nullopt);
        return;
    }
    retryAfterFailure(result.error());
}

// `attempt` is the number of failures before this one. At 0, 1 and 2 the wait is 2, 5 and 15 s; at
// 3 it is 30 s, and this failure is the one reported and shown to the user; from 4 on the 30 s
// retries continue without a further message. A successful rebuild or a new rebuild() sets the
// count back to 0.
void SystemAudioTapService::retryAfterFailure(const SystemAudioTapError& error) {
    const std::int64_t attempt = rebuildAttempt_;
    const QString description = error.description();
    const auto quickAttempts = static_cast<std::int64_t>(std::size(kRebuildRetryDelays));
    rebuildAttempt_ = attempt + 1;
    rebuildWorkItem_ = control_.after(attempt < quickAttempts ? kRebuildRetryDelays[attempt] : kRebuildRetryInterval, [this] {
        if (bufferHandler_) {
            attemptRebuild();
        }
    });
    if (attempt < quickAttempts) {
        const double delay = kRebuildRetryDelays[attempt];
        qCCritical(AppLog::audio()).noquote() << QStringLiteral("System audio rebuild attempt %1 failed: %2 — retrying in %3")
                                                     .arg(attempt + 1)
                                                     .arg(description)
                                                     .arg(LogNumbers::seconds(delay));
        leaveCaptureBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("audio.tap"),
                               QStringLiteral("tap rebuild attempt %1 failed; retry in %2 s")
                                   .arg(attempt + 1)
                                   .arg(static_cast<int>(delay)));
        return;
    }
    if (attempt > quickAttempts) {
        return;  // said once, when the quick attempts ran out
    }
    qCCritical(AppLog::audio()).noquote() << QStringLiteral("Tap rebuild exhausted: %1 — trying again every %2")
                                                 .arg(description, LogNumbers::seconds(kRebuildRetryInterval));
    reportCaptureError(error.reportable(), QStringLiteral("audio.tap.rebuild"));
    sendMessage(QStringLiteral("System audio stopped after ") + lastRebuildReason_ + QStringLiteral(": ") + description);
}

void SystemAudioTapService::startWatchdog() {
    // A rebuild starts the mix while the watchdog is still armed; keeping that timer avoids a
    // second chain of ticks.
    if (silenceTimer_) {
        return;
    }
    armWatchdog(kWatchdogPeriod);
}

void SystemAudioTapService::armWatchdog(double delay) {
    silenceTimer_ = control_.after(delay, [this] {
        armWatchdog(kWatchdogPeriod);
        watchdogTick();
    });
}

// Called at teardown and not by a rebuild, because the silence count, the time of the last silence
// rebuild and the surfaced flag have to outlive the rebuilds they describe.
void SystemAudioTapService::stopWatchdog() {
    if (silenceTimer_) {
        silenceTimer_->cancel();
        silenceTimer_.reset();
    }
    silenceRebuildCount_ = 0;
    lastSilenceRebuildAt_.reset();
    {
        std::lock_guard guard(silenceLock_);
        lastOtherOutputSeenAt_.reset();
    }
    silenceSurfaced_ = false;
}

bool SystemAudioTapService::otherStreamPlays() {
    const auto streams = backend_->playbackStreams();
    return streams && std::any_of(streams->begin(), streams->end(), [this](const PlaybackStream& stream) {
               return stream.processId != ownProcessId_ && stream.playing;
           });
}

// Tells a broken mix from a quiet desktop: it rebuilds only when no sound has come for the
// threshold and another application was seen playing in that time. With another application
// playing throughout and only zeros arriving, the first rebuild comes at about 20 s and two more
// follow, each 20 to 25 s after the last. At the next such point the user is told if no sound was
// ever heard this session; otherwise the fourth rebuild waits until 600 s after the third.
void SystemAudioTapService::watchdogTick() {
    if (!isCapturing_ || !bufferHandler_) {
        return;
    }
    // A stream whose event was missed is picked up here.
    syncStreams();
    std::optional<QDateTime> lastNonZero;
    std::optional<QDateTime> startedAt;
    {
        std::lock_guard guard(silenceLock_);
        lastNonZero = lastNonZeroBufferAt_;
        startedAt = tapStartedAt_;
    }
    if (lastNonZero) {
        // Latched here because startMix() clears lastNonZeroBufferAt_, and the fact that sound was
        // heard would be lost at the next rebuild.
        everHeardAudioThisSession_ = true;
    }
    const QDateTime now = Clock::shared()->now();
    const bool otherOutput = otherStreamPlays();
    std::optional<QDateTime> lastOtherOutput;
    {
        std::lock_guard guard(silenceLock_);
        if (otherOutput) {
            lastOtherOutputSeenAt_ = now;
        }
        lastOtherOutput = lastOtherOutputSeenAt_;
    }
    // Comes before the surfaced check below, as this is the only place outside a teardown that
    // clears that flag: once sound returns, the message goes and the count starts from 0 again.
    if (lastNonZero && (!lastSilenceRebuildAt_ || *lastNonZero > *lastSilenceRebuildAt_)) {
        if (silenceRebuildCount_ > 0 || silenceSurfaced_) {
            qCInfo(AppLog::audio()).noquote()
                << QStringLiteral("System audio delivering sound again after %1 silence rebuild(s)").arg(silenceRebuildCount_);
            leaveCaptureBreadcrumb(BreadcrumbLevel::info, QStringLiteral("audio.tap"), QStringLiteral("tap delivering audio again"));
            if (silenceSurfaced_) {
                sendMessage(std::nullopt);
            }
        }
        silenceRebuildCount_ = 0;
        silenceSurfaced_ = false;
        return;
    }
    if (silenceSurfaced_) {
        return;
    }
    const QDateTime reference = lastNonZero ? *lastNonZero : (startedAt ? *startedAt : now);
    const double silent = secondsBetween(reference, now);
    const bool outputSinceReference = lastOtherOutput && *lastOtherOutput > reference;
    if (silent < kSilenceThreshold || !outputSinceReference) {
        return;
    }
    if (silenceRebuildCount_ >= 3) {
        if (!everHeardAudioThisSession_) {
            silenceSurfaced_ = true;
            SystemAudioTapError error = tapError(SystemAudioTapError::Kind::silentDelivery);
            error.seconds = silent;
            error.rebuilds = silenceRebuildCount_;
            qCCritical(AppLog::audio()).noquote() << error.description();
            reportCaptureError(error.reportable(), QStringLiteral("audio.tap.silent"),
                               {{QStringLiteral("silentSeconds"), static_cast<qint64>(silent)},
                                {QStringLiteral("rebuilds"), static_cast<qint64>(silenceRebuildCount_)},
                                {QStringLiteral("recordedStreams"), static_cast<qint64>(recordedStreams_.size())}});
            sendMessage(QStringLiteral("System audio is silent — the sound server is delivering no sound to Quorix even "
                                       "though another app is playing. Try switching the output device in your Sound "
                                       "settings, or restart Quorix."));
            return;
        }
        if (!lastSilenceRebuildAt_ || secondsBetween(*lastSilenceRebuildAt_, now) < kSilenceRebuildSpacing) {
            return;
        }
    }
    silenceRebuildCount_ += 1;
    // Stamped before the rebuild, so sound from the new mix counts as later than it.
    lastSilenceRebuildAt_ = now;
    const qint64 silentWhole = static_cast<qint64>(silent);
    qCCritical(AppLog::audio()).noquote()
        << QStringLiteral("System audio silent for %1 s while another application is playing — rebuilding (attempt %2)")
               .arg(silentWhole)
               .arg(silenceRebuildCount_);
    leaveCaptureBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("audio.tap"),
                           QStringLiteral("tap silent %1 s while output running; rebuild #%2").arg(silentWhole).arg(silenceRebuildCount_));
    rebuild(QStringLiteral("silent tap"));
}

void SystemAudioTapService::mixBlock(std::span<const float> interleaved, std::uint64_t monotonicNanos) {
    // A sample other than exact zero counts as sound, however faint. The time is noted before the
    // converter is checked, so the watchdog judges what the server delivers, not what conversion
    // makes of it.
    if (std::any_of(interleaved.begin(), interleaved.end(), [](float sample) { return sample != 0.0f; })) {
        std::lock_guard guard(silenceLock_);
        lastNonZeroBufferAt_ = Clock::shared()->now();
    }
    std::lock_guard guard(mixLock_);
    if (!converter_ || !bufferHandler_ || mixFormat_.channels == 0) {
        return;
    }
    // Samples are interleaved, so 1024 samples in 2 channels are 512 frames; a trailing partial
    // frame is left out.
    const auto frames = static_cast<std::uint32_t>(interleaved.size() / mixFormat_.channels);
    if (frames == 0) {
        return;
    }
    if (!hasLoggedFirstBlock.exchange(true)) {
        qCInfo(AppLog::audio()).noquote()
            << QStringLiteral("System audio delivering: %1 frames per block, %2 channels").arg(frames).arg(mixFormat_.channels);
    }
    // The buffer is reused and overwritten by later blocks, so the handler must copy samples it
    // wants to keep.
    outputSamples_.resize(converter_->outputCapacity(frames));
    QString error;
    const std::int64_t produced = converter_->convert(interleaved.data(), frames, outputSamples_.data(),
                                                      static_cast<std::uint32_t>(outputSamples_.size()), &error);
    if (produced < 0) {
        qCCritical(AppLog::audio()).noquote() << "System audio converter error:" << error;
        return;
    }
    if (produced > 0) {
        // Runs with mixLock_ held and takes the gate's lock inside it, so code holding the gate's
        // lock must not wait for mixLock_.
        bufferHandler_(std::span<const float>(outputSamples_.data(), static_cast<std::size_t>(produced)), monotonicNanos);
    }
}

// The handler is called on a copy, outside the lock, so it may call setMessageHandler() itself
// without deadlock.
void SystemAudioTapService::sendMessage(std::optional<QString> message) {
    MessageHandler handler;
    {
        std::lock_guard guard(messageMutex_);
        handler = messageHandler_;
    }
    if (handler) {
        handler(std::move(message));
    }
}

void SystemAudioTapService::setMessageHandler(MessageHandler handler) {
    std::lock_guard guard(messageMutex_);
    messageHandler_ = std::move(handler);
}

void SystemAudioTapService::tick() {
    control_.sync([this] { control_.runDueWork(); });
}

void SystemAudioTapService::waitUntilIdle() {
    control_.sync([] {});
}

void SystemAudioTapService::shutDown() {
    control_.stop();
}

std::optional<QDateTime> SystemAudioTapService::lastOtherOutputSeenAt() const {
    std::lock_guard guard(silenceLock_);
    return lastOtherOutputSeenAt_;
}

// isCapturing_ has no lock and is read on the control queue, so this call waits for a start or
// rebuild in progress.
bool SystemAudioTapService::isCapturing() {
    bool value = false;
    control_.sync([&] { value = isCapturing_; });
    return value;
}

std::vector<std::uint32_t> SystemAudioTapService::recordedStreams() {
    std::vector<std::uint32_t> value;
    control_.sync([&] { value = recordedStreams_; });
    return value;
}

std::int64_t SystemAudioTapService::silenceRebuildCount() {
    std::int64_t value = 0;
    control_.sync([&] { value = silenceRebuildCount_; });
    return value;
}

bool SystemAudioTapService::everHeardAudioThisSession() {
    bool value = false;
    control_.sync([&] { value = everHeardAudioThisSession_; });
    return value;
}

}  // namespace quorix
