/*
 * Records microphone and system audio at the same time, each into its own segment, and passes the
 * captured buffers on as a signal. An audio callback records heartbeats, writes the samples, then
 * queues a shared buffer to the service's thread. Slow work such as building engines or starting
 * the tap runs on a small pool, while coroutines on the service's side wait for the result. Those
 * waits can be overtaken by a stop, a newer start or destruction, so generation counters,
 * cancellation tokens and guarded pointers are checked once they end. A failed microphone does not
 * end recording: a restart loop keeps trying while system audio goes on. A timer drives the
 * restart delays and the start deadlines.
 */
#include "capture/audio_capture_service.h"

#include "core/app_log.h"
#include "core/log_numbers.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "capture/buffer_levels.h"
#include "capture/capture_diagnostics.h"
#include "platform/audio/pulse_input_system.h"
#include "supervision/audio_heartbeat_store.h"

#include <QDir>
#include <QFuture>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace quorix {

namespace {

// Used both for the raised attention and for the issue text from recordingIssueValue, so the user
// sees one wording.
const QString kSystemSaveFailureText =
    QStringLiteral("System audio failed to save. Check available disk space, then pause and resume recording.");
const QString kMicSaveFailureText =
    QStringLiteral("Microphone audio failed to save. Check that the data folder is writable and has free space.");
// The placeholder takes the failure's description, both after a failed first start and after each
// failed restart attempt.
const QString kMicNotRecordingText = QStringLiteral("The microphone is not being recorded: %1.");
const QString kMicGaveUpText = QStringLiteral(
    "The microphone is delivering silence or stopped responding and couldn't be restarted. Check your input device "
    "in Sound settings, or pause and resume recording.");

// Due times, deadlines and heartbeats all take their time from here, so comparisons between them
// rest on one clock.
QDateTime now() { return Clock::shared()->now(); }

// Falls back to a Quorix folder under the temp location when no data directory is known, so the
// result is not a bare relative path; "Audio" is appended in both cases.
QString defaultOutputDirectory() {
    QString base = AppPaths::dataDirectory();
    if (base.isEmpty()) {
        base = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QStringLiteral("Quorix"));
    }
    return QDir(base).filePath(QStringLiteral("Audio"));
}

}  // namespace

// Scales the reference frame count with the sample rate so a tap buffer spans about the same time
// on any device: at half the reference rate it holds half of kTapBufferFrames.
std::uint32_t micTapBufferFrames(double sampleRate) {
    // Written as a negated comparison so that NaN lands here too, along with zero and negative
    // rates.
    if (!(sampleRate > 0)) {
        return AudioCaptureService::kTapBufferFrames;
    }
    const double frames = std::round(AudioCaptureService::kTapBufferFrames * sampleRate /
                                      AudioCaptureService::kTapBufferReferenceRate);
    // A very low rate could round to 0 frames; the buffer keeps at least one.
    return static_cast<std::uint32_t>(std::max(frames, 1.0));
}

// Gives the age in whole seconds, cut down rather than rounded: 1999 ms gives "1". A time later
// than the reference gives "0", and a missing one "unknown".
QString ageText(const QDateTime& reference, const std::optional<QDateTime>& then) {
    if (!then) {
        return QStringLiteral("unknown");
    }
    const qint64 millis = then->msecsTo(reference);
    return QString::number(millis <= 0 ? 0 : millis / 1000);
}

// The pool job and the deadline can both try to end the same attempt. The lock lets the first one
// through and the promise is finished once; false tells the loser that its result was not taken,
// so a started engine must be discarded by the caller.
bool AudioCaptureService::MicStartAttempt::resolve(MicStartResult result) {
    std::lock_guard guard(lock);
    if (resolved) {
        return false;
    }
    resolved = true;
    promise.addResult(std::move(result));
    promise.finish();
    return true;
}

// Built on first use and never deleted, so the destructor does not run for this instance at
// program exit, when other statics may already be gone.
AudioCaptureService& AudioCaptureService::shared() {
    static auto* service = new AudioCaptureService(
        Dependencies{std::make_shared<PulseInputSystem>(), &SystemAudioTapService::shared(), defaultOutputDirectory(),
                     &AudioHeartbeatStore::shared()});
    return *service;
}

// Sets up both recorders on the same output folder, then starts the device monitor and the timer.
// No capture begins until startCapture is called.
AudioCaptureService::AudioCaptureService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      input_(std::move(dependencies.input)),
      tap_(dependencies.tap),
      heartbeats_(dependencies.heartbeats ? dependencies.heartbeats : &AudioHeartbeatStore::shared()),
      outputDirectory_(dependencies.outputDirectory),
      micSegment_(AudioSource::microphone, outputDirectory_),
      systemSegment_(AudioSource::systemAudio, outputDirectory_) {
    // Lets the buffer type travel through queued signal connections.
    qRegisterMetaType<CapturedAudioBuffer>();
    // The jobs here can block for long on the sound server. Several threads let a new microphone
    // start go ahead while an old engine is still being stopped.
    detachedPool_.setMaxThreadCount(4);
    // A folder that cannot be made shows up as the first segment that cannot be created.
    [[maybe_unused]] const auto folder = AppPaths::ensurePrivateDirectory(outputDirectory_);

    QPointer<AudioCaptureService> self(this);
    // The device list and the default input are read on the monitor's queue, never here: the
    // sound server may be slow or away, and the main thread must not wait for it.
    defaultInputMonitor_ = std::make_unique<DefaultInputDeviceMonitor>(
        input_, [this](AudioDeviceId device, bool changed) { onDefaultInputChanged(device, changed); });
    defaultInputMonitor_->start();

    if (tap_ != nullptr) {
        // The message is applied through the event loop, so the property and its signal change on
        // the service's thread whichever thread the tap calls from.
        tap_->setMessageHandler([self](std::optional<QString> message) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, message] {
                    if (self) self->setSystemAudioErrorMessage(message);
                },
                Qt::QueuedConnection);
        });
    }
    // Waits and deadlines end on a tick, so they can run over by about a quarter of a second.
    tickTimer_.setInterval(250);
    connect(&tickTimer_, &QTimer::timeout, this, &AudioCaptureService::tick);
    tickTimer_.start();
}

// The order matters: first the waits are released, then the sources are stopped, and the segments
// are closed last, when nothing should still be writing to them. The callbacks hold a plain
// pointer to this object, which is why the sources are waited for.
AudioCaptureService::~AudioCaptureService() {
    // From here handleMicTapBuffer turns away buffers, even though the engine is stopped further
    // down.
    liveMicGeneration_.set(0);
    // Pending waits end as cancelled, so the restart waiting on them can finish (it then finds
    // the service gone) instead of staying suspended for good.
    if (micRestartTask_) {
        micRestartTask_->cancelled = true;
    }
    for (auto& sleep : sleeps_) {
        sleep.promise->addResult(false);
        sleep.promise->finish();
    }
    sleeps_.clear();
    // A start whose engine build hangs would otherwise leave its coroutine suspended; the job that
    // finishes later finds the attempt taken and stops its own engine.
    for (auto& deadline : deadlines_) {
        deadline.attempt->resolve({nullptr, MicStartFailure{MicStartFailure::Kind::startTimeout, {}}});
    }
    // A system-audio start still queued here would begin after the stop below and deliver to
    // this service once it is gone: the queue is run down first.
    detachedPool_.waitForDone();
    if (tap_ != nullptr) {
        tap_->setMessageHandler(nullptr);
        tap_->stop(false);
        tap_->waitUntilIdle();
    }
    if (audioEngine_) {
        audioEngine_->setConfigurationChangeHandler(nullptr);
        audioEngine_->removeTapAndStop();
        audioEngine_.reset();
    }
    // The monitor's callback uses this object and its input system, so a callback in progress must
    // end before the monitor goes.
    defaultInputMonitor_->waitUntilIdle();
    defaultInputMonitor_.reset();
    closeMicSegment();
    closeSystemSegment();
}

// Any of the hooks may be left empty; each use tests its hook first.
void AudioCaptureService::setCollaborators(CaptureCollaborators collaborators) {
    collaborators_ = std::move(collaborators);
}

// Start and stop

QCoro::Task<void> AudioCaptureService::startCapture() {
    // Recording is flagged once the microphone start has ended, so a second call during that wait
    // gets past this check. It then takes a newer generation, and the first call ends as
    // superseded.
    if (isRecording_) {
        co_return;
    }
    // The service can be destroyed during either wait below, so members are touched afterwards
    // only if this pointer is still set.
    QPointer<AudioCaptureService> self(this);
    setErrorMessage(std::nullopt);
    captureStartToken_ += 1;
    // Kept to tell, after the waits, whether a newer start has taken over the tap.
    const std::uint64_t startToken = captureStartToken_;
    // A restart loop left from before would compete with this start for the microphone.
    cancelMicRestartTask();

    auto micStart = startMicCapture();
    const std::optional<MicStartFailure> micFailure = co_await micStart;
    if (!self) {
        co_return;
    }
    if (!micFailure) {
        setRecording(true);
        qCInfo(AppLog::audio()) << "Microphone capture started";
        leaveCaptureBreadcrumb(BreadcrumbLevel::info, QStringLiteral("audio"), QStringLiteral("recording started"));
    } else if (micFailure->isCancellation()) {
        // A stop or a newer start now owns the state, so this call leaves the recording flag and
        // the tap alone.
        qCInfo(AppLog::audio()) << "Microphone start superseded — engine discarded";
        co_return;
    } else {
        const QString text = micFailure->description();
        qCCritical(AppLog::audio()).noquote() << "Microphone capture failed:" << text;
        setErrorMessage(QStringLiteral("Microphone capture failed: ") + text);
        setMicIssue(kMicNotRecordingText.arg(text));
        reportCaptureError(micFailure->reportable(), QStringLiteral("audio.capture"), {{QStringLiteral("source"), QStringLiteral("microphone")}});
        // Recording counts as on even without a microphone: system audio can still be captured,
        // and device or engine changes trigger a restart only while this flag is set.
        setRecording(true);
        scheduleMicRestart(QStringLiteral("start failed"));
    }

    // Read before the wait, so a stop during the tap start shows as a difference: if it was 3 here
    // and is 4 afterwards, the started tap is no longer wanted.
    const std::uint64_t stopGeneration = captureStopGeneration_;
    std::optional<SystemAudioTapError> tapFailure;
    if (tap_ != nullptr) {
        auto promise = std::make_shared<QPromise<std::optional<SystemAudioTapError>>>();
        QFuture<std::optional<SystemAudioTapError>> future = promise->future();
        promise->start();
        SystemAudioTapService* tap = tap_;
        // Starting the tap may block, so it runs on the pool. The plain this in the job and in the
        // callback relies on the destructor, which drains the pool and waits for the tap to go
        // idle.
        detachedPool_.start([promise, tap, this] {
            auto started = tap->start([this](std::span<const float> samples, std::uint64_t hostTime) {
                handleSystemBuffer(samples, hostTime);
            });
            promise->addResult(started ? std::nullopt : std::optional<SystemAudioTapError>(started.error()));
            promise->finish();
        });
        tapFailure = co_await future;
    } else {
        // A service without a tap takes the same path as a tap that failed, so the user is told
        // that system audio is missing.
        tapFailure = SystemAudioTapError{SystemAudioTapError::Kind::notInitialized};
    }
    if (!self) {
        co_return;
    }
    if (captureStopGeneration_ == stopGeneration) {
        if (tapFailure) {
            const QString text = tapFailure->description();
            qCCritical(AppLog::audio()).noquote() << "System audio capture failed:" << text;
            setSystemAudioErrorMessage(QStringLiteral("System audio not captured: ") + text);
            reportCaptureError(tapFailure->reportable(), QStringLiteral("audio.capture"), {{QStringLiteral("source"), QStringLiteral("systemAudio")}});
        } else {
            setSystemAudioErrorMessage(std::nullopt);
            qCInfo(AppLog::audio()) << "System audio capture started (mix of the other applications' playback streams)";
        }
        if (isRecording_) {
            heartbeats_->markCaptureStarted(now());
        }
        if (collaborators_.setCaptureStartedAt) {
            collaborators_.setCaptureStartedAt(now());
        }
    } else {
        // The tap is undone only if no newer start has begun. After a stop followed by a new start
        // the token has moved from, say, 1 to 2, and stopping the tap here would silence the newer
        // recording.
        if (!tapFailure && captureStartToken_ == startToken && tap_ != nullptr) {
            tap_->stop(false);
            closeSystemSegment();
        }
        qCInfo(AppLog::audio()) << "System audio start superseded by a stop — tap discarded";
    }
}

// Marks the heartbeats as stopped before anything else, then raises the generations so that starts
// still in progress discard their results, stops the sources and closes the segments.
void AudioCaptureService::stopCapture(bool preservingHeardAudio) {
    heartbeats_->markCaptureStopped();
    cancelMicRestartTask();
    // A startMicCapture that is still waiting sees the new number and discards its engine.
    micStartGeneration_ += 1;
    // Tells a startCapture that is waiting for the tap that it has been overtaken.
    captureStopGeneration_ += 1;
    stopMicEngine();
    if (tap_ != nullptr) {
        tap_->stop(preservingHeardAudio);
    }
    // Closed after both sources have been told to stop. The microphone engine itself stops in the
    // background, but its generation is already cleared.
    closeMicSegment();
    closeSystemSegment();
    setMicIssue(std::nullopt);
    setRecording(false);
    emit speechDetectionResetRequested();
    leaveCaptureBreadcrumb(BreadcrumbLevel::info, QStringLiteral("audio"), QStringLiteral("recording stopped"));
}

QCoro::Task<void> AudioCaptureService::restartForPipelineRecovery() {
    // Recovery must not switch recording back on while the user has it paused.
    if (collaborators_.isPaused && collaborators_.isPaused()) {
        co_return;
    }
    // One recovery at a time: the flag stays set over the whole stop and start, including the
    // waits.
    if (isRecoveryRestartInFlight_) {
        co_return;
    }
    QPointer<AudioCaptureService> self(this);
    setRecoveryRestartInFlight(true);
    qCCritical(AppLog::audio()) << "Pipeline recovery: restarting audio capture";
    // The stop is needed even if capture is already broken, because startCapture returns at once
    // while the recording flag is set.
    stopCapture(true);
    auto restart = startCapture();
    co_await restart;
    if (self) {
        setRecoveryRestartInFlight(false);
    }
}

// Microphone engine

QCoro::Task<std::optional<MicStartFailure>> AudioCaptureService::startMicCapture(std::shared_ptr<CancellationToken> task) {
    // Gives no value on success. A default MicStartFailure means the start was cancelled or
    // overtaken, which callers recognise through isCancellation and do not report as an error.
    QPointer<AudioCaptureService> self(this);
    // The newest start wins. If generation 4 is waiting when 5 begins, 4 finds a different number
    // on return and drops the engine it was given.
    micStartGeneration_ += 1;
    const std::uint64_t generation = micStartGeneration_;
    auto started = startMic(generation);
    MicStartResult result = co_await started;
    if (!self) {
        co_return MicStartFailure{};
    }
    if (result.failure) {
        co_return result.failure;
    }
    if ((task && task->cancelled) || micStartGeneration_ != generation) {
        qCInfo(AppLog::audio()).noquote()
            << QStringLiteral("Mic engine discarded — start superseded or cancelled (generation %1)").arg(generation);
        std::shared_ptr<MicrophoneEngine> engine = result.engine;
        // Stopping may take time, so it is left to the pool; the captured pointer keeps the engine
        // alive until it is done.
        detachedPool_.start([engine] { engine->removeTapAndStop(); });
        co_return MicStartFailure{};
    }
    audioEngine_ = result.engine;
    emit audioEngineChanged();
    // A strong pointer in the engine's own handler would form a cycle and keep the engine alive.
    std::weak_ptr<MicrophoneEngine> observed = audioEngine_;
    audioEngine_->setConfigurationChangeHandler([self, observed] {
        QMetaObject::invokeMethod(
            self.data(),
            [self, observed] {
                const auto engine = observed.lock();
                // The call is queued and may arrive after the engine was replaced; a change in an
                // old engine must not restart the current one.
                if (self && engine && self->audioEngine_ == engine) {
                    self->handleEngineConfigurationChange();
                }
            },
            Qt::QueuedConnection);
    });
    // Done last: buffers of this generation are dropped until the engine is stored and its change
    // handler is set.
    liveMicGeneration_.set(generation);
    co_return std::nullopt;
}

// Runs the build on the pool and waits for whichever comes first, its result or the deadline. Both
// share the attempt, so a sound server that hangs cannot hold up the caller for good.
QCoro::Task<AudioCaptureService::MicStartResult> AudioCaptureService::startMic(std::uint64_t generation) {
    auto attempt = std::make_shared<MicStartAttempt>();
    QFuture<MicStartResult> future = attempt->promise.future();
    // Entered before the job starts, so the build is covered by the deadline from its first step,
    // including time spent queued in the pool.
    deadlines_.push_back({now().addMSecs(static_cast<qint64>(kMicStartDeadline * 1000)), attempt});
    detachedPool_.start([this, generation, attempt] { buildAndStartMicEngine(generation, attempt); });
    co_return co_await future;
}

// Runs on a pool thread. Each way out resolves the attempt, either with a running engine or with a
// failure; no service state is set here apart from the remembered input format.
void AudioCaptureService::buildAndStartMicEngine(std::uint64_t generation, const std::shared_ptr<MicStartAttempt>& attempt) {
    // If the deadline has already resolved the attempt, the caller has had a timeout and this
    // later failure is only logged.
    auto fail = [&attempt](MicStartFailure failure) {
        if (!attempt->resolve({nullptr, failure})) {
            qCCritical(AppLog::audio()).noquote() << "Mic engine build failed after timeout already surfaced:"
                                                  << failure.description();
        }
    };
    std::shared_ptr<MicrophoneEngine> engine = input_->makeMicrophoneEngine();
    const AudioStreamFormat node = engine->nodeFormat();
    // Tested before the readiness check, which would also fail here but would report an invalid
    // format instead of a missing input.
    if (node.sampleRate <= 0 && node.channels == 0) {
        // The engine found no input to record: no sound server, no source, or only monitors.
        fail({MicStartFailure::Kind::noInput, {}});
        return;
    }
    const AudioStreamFormat hardware = engine->hardwareFormat();
    // Stream and device must agree on the rate: a stream at 48000 Hz on a device at 44100 Hz
    // counts as not ready and fails the attempt, leaving the retry to the restart loop.
    const bool ready = node.sampleRate > 0 && node.channels > 0 && hardware.sampleRate > 0 && hardware.channels > 0 &&
                       node.sampleRate == hardware.sampleRate;
    if (!ready) {
        qCCritical(AppLog::audio()).noquote()
            << QStringLiteral("Mic format not ready (stream %1, %2 channels; device %3, %4 channels) — retrying "
                              "instead of installing the tap")
                   .arg(LogNumbers::hertz(node.sampleRate))
                   .arg(node.channels)
                   .arg(LogNumbers::hertz(hardware.sampleRate))
                   .arg(hardware.channels);
        fail({MicStartFailure::Kind::invalidFormat, {}});
        return;
    }
    // Stored before the log call, which reads the format back from here.
    micInputFormat_.set(node);
    logMicFormat(QStringLiteral("capture start"), input_->defaultInputDeviceId());
    // Stays null when the input is already in the pipeline format; convertMicBuffer then copies
    // the samples as they are.
    std::shared_ptr<PipelineConverter> converter;
    if (!PipelineConverter::isPipelineFormat(node)) {
        QString error;
        converter = PipelineConverter::create(node, &error);
        if (!converter) {
            fail({MicStartFailure::Kind::invalidFormat, {}});
            return;
        }
        qCInfo(AppLog::audio()).noquote() << QStringLiteral("Mic converter: %1 → %2")
                                                 .arg(LogNumbers::hertz(node.sampleRate),
                                                      LogNumbers::hertz(PipelineConverter::kPipelineSampleRate));
    }
    // The lambda owns the converter, so the raw pointer it passes on is valid for as long as the
    // tap is installed. The generation is fixed here and ties each buffer to this engine.
    engine->installTap(micTapBufferFrames(node.sampleRate), [this, generation, converter](const float* interleaved, std::uint32_t frames,
                                                                       std::uint64_t hostTime) {
        handleMicTapBuffer(generation, converter.get(), interleaved, frames, hostTime);
    });
    const auto started = engine->start();
    if (!started) {
        fail({MicStartFailure::Kind::engine, started.error()});
        return;
    }
    if (!attempt->resolve({engine, std::nullopt})) {
        qCCritical(AppLog::audio()) << "Mic engine started after timeout — discarding late engine";
        // The timeout has already been reported and no one else holds this engine, so it has to be
        // stopped here or it would go on recording.
        engine->removeTapAndStop();
    }
}

// Clearing the generation first cuts off the buffers at once, although the engine is stopped later
// on the pool. Calling this without an engine is harmless.
void AudioCaptureService::stopMicEngine() {
    liveMicGeneration_.set(0);
    if (audioEngine_) {
        // Removed before the teardown, so that a change reported while stopping does not schedule
        // a restart.
        audioEngine_->setConfigurationChangeHandler(nullptr);
        std::shared_ptr<MicrophoneEngine> engine = std::move(audioEngine_);
        audioEngine_.reset();
        emit audioEngineChanged();
        detachedPool_.start([engine] { engine->removeTapAndStop(); });
    }
}

// Cancels an earlier restart first, so one loop at a time is in force. The new coroutine runs on
// its own until it succeeds, is cancelled or is overtaken.
void AudioCaptureService::scheduleMicRestart(const QString& reason) {
    cancelMicRestartTask();
    micRestartTask_ = std::make_shared<CancellationToken>();
    emit micRestartTaskChanged();
    runMicRestart(reason, micRestartTask_);
}

// The token stays set after a successful restart and during an attempt, so it does not prove a
// wait; a pending sleep that holds the same token does.
bool AudioCaptureService::isMicRestartWaiting() const {
    return micRestartTask_ && std::ranges::any_of(sleeps_, [this](const PendingSleep& sleep) {
               return sleep.token == micRestartTask_;
           });
}

// The flag has to be set before resolveSleeps runs, since that is how it finds the sleep to end.
// The coroutine and the sleep hold their own references, so dropping the member here does not free
// the token under them.
void AudioCaptureService::cancelMicRestartTask() {
    if (!micRestartTask_) {
        return;
    }
    micRestartTask_->cancelled = true;
    micRestartTask_.reset();
    emit micRestartTaskChanged();
    resolveSleeps(true);
}

// Waits, tries, and waits again until the microphone starts. The token is this loop's own, so a
// newer restart can cancel it without touching its successor.
QCoro::Task<void> AudioCaptureService::runMicRestart(QString reason, std::shared_ptr<CancellationToken> token) {
    QPointer<AudioCaptureService> self(this);
    // Changes often come in bursts. Each new request cancels the one still waiting here, so a
    // burst ends in one restart after the last change.
    auto firstWait = sleepFor(kFirstRestartDelay, token);
    const bool slept = co_await firstWait;
    if (!self || !slept || token->cancelled) {
        co_return;
    }
    // Quick attempts first; then the microphone is tried every kRestartRetryInterval until it
    // records again (the default-input monitor also restarts it as soon as a device appears).
    static constexpr double kBackoff[] = {2.0, 5.0, 15.0};
    int attempt = 0;
    for (;;) {
        if (token->cancelled) {
            co_return;
        }
        // Done on each round, so the new engine does not run beside an old one or continue its
        // segment.
        stopMicEngine();
        closeMicSegment();
        auto attemptStart = startMicCapture(token);
        const std::optional<MicStartFailure> failure = co_await attemptStart;
        if (!self) {
            co_return;
        }
        if (!failure) {
            // The engine has already been stored as the current one by startMicCapture, so a
            // cancelled restart has to take it down again.
            if (token->cancelled) {
                stopMicEngine();
                co_return;
            }
            qCInfo(AppLog::audio()).noquote() << QStringLiteral("Mic capture restarted (%1, attempt %2)").arg(reason).arg(attempt + 1);
            setErrorMessage(std::nullopt);
            if (collaborators_.setCaptureStartedAt) {
                collaborators_.setCaptureStartedAt(now());
            }
            co_return;
        }
        // Another start or a stop has taken over; retrying would work against it.
        if (failure->isCancellation()) {
            co_return;
        }
        const QString text = failure->description();
        setMicIssue(kMicNotRecordingText.arg(text));
        // With failures throughout, attempts 0, 1 and 2 are followed by waits of 2, 5 and 15
        // seconds, and attempt 3 and later by kRestartRetryInterval. The test also keeps the index
        // inside kBackoff.
        const bool quickAttempt = attempt < 3;
        if (quickAttempt || attempt == 3) {
            qCCritical(AppLog::audio()).noquote() << QStringLiteral("Mic restart attempt %1 failed: %2").arg(attempt + 1).arg(text);
        }
        // Reported and raised once, at the fourth failure. Later failures only refresh the issue
        // text, so a microphone that stays away does not flood the log or the user.
        if (attempt == 3) {
            setErrorMessage(QStringLiteral("Mic restart failed: ") + text);
            reportCaptureError(failure->reportable(), QStringLiteral("audio.capture"),
                               {{QStringLiteral("source"), QStringLiteral("microphone")},
                                {QStringLiteral("phase"), QStringLiteral("restart")},
                                {QStringLiteral("reason"), reason}});
            if (collaborators_.raiseAttention) {
                collaborators_.raiseAttention(kMicGaveUpText, true);
            }
            qCInfo(AppLog::audio()).noquote()
                << QStringLiteral("Trying the microphone again every %1 s and whenever the default input changes")
                       .arg(kRestartRetryInterval);
        }
        const double wait = quickAttempt ? kBackoff[attempt] : kRestartRetryInterval;
        attempt += 1;
        auto backoff = sleepFor(wait, token);
        const bool waited = co_await backoff;
        if (!self || !waited || token->cancelled) {
            co_return;
        }
    }
}

void AudioCaptureService::handleEngineConfigurationChange() {
    // A notice queued before a stop can arrive after it and must not bring the microphone back.
    if (!isRecording_) {
        return;
    }
    qCInfo(AppLog::audio()) << "Mic engine configuration changed — restarting mic capture";
    scheduleMicRestart(QStringLiteral("mic engine configuration changed"));
}

void AudioCaptureService::logMicFormat(const QString& reason, AudioDeviceId defaultInputID) {
    // The format comes from the latest start that got a ready one, so after a device change this
    // still shows the previous format. Before any such start, rate and channels read 0.
    const std::optional<AudioStreamFormat> format = micInputFormat_.get();
    const qint64 rate = format ? static_cast<qint64>(format->sampleRate) : 0;
    const std::uint32_t channels = format ? format->channels : 0;
    qCCritical(AppLog::audio()).noquote()
        << QStringLiteral("Mic %1: default source %2, native format %3, %4 channels")
               .arg(reason)
               .arg(defaultInputID)
               .arg(LogNumbers::hertz(static_cast<double>(rate)))
               .arg(channels);
}

// Waits and deadlines

QCoro::Task<bool> AudioCaptureService::sleepFor(double seconds, std::shared_ptr<CancellationToken> token) {
    // Gives true once the time has passed and false if the token was cancelled. Nothing blocks:
    // the entry sits in the list until resolveSleeps ends it, from the timer or from a
    // cancellation.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    sleeps_.push_back({now().addMSecs(static_cast<qint64>(seconds * 1000)), std::move(token), promise});
    co_return co_await future;
}

// With onlyCancelled set, sleeps that are merely due are left for the next tick, so cancelling one
// restart does not wake other code early.
void AudioCaptureService::resolveSleeps(bool onlyCancelled) {
    const QDateTime current = now();
    std::vector<PendingSleep> finished;
    auto split = std::stable_partition(sleeps_.begin(), sleeps_.end(), [&](const PendingSleep& sleep) {
        const bool cancelled = sleep.token && sleep.token->cancelled;
        const bool due = !onlyCancelled && sleep.due <= current;
        return !(cancelled || due);
    });
    // Finished entries leave the list before their promises are completed, because code that
    // resumes may add a new sleep and would disturb a loop over the live list.
    std::move(split, sleeps_.end(), std::back_inserter(finished));
    sleeps_.erase(split, sleeps_.end());
    for (auto& sleep : finished) {
        // Cancellation wins over time: a sleep that is both due and cancelled gives false.
        const bool cancelled = sleep.token && sleep.token->cancelled;
        sleep.promise->addResult(!cancelled);
        sleep.promise->finish();
    }
}

// Ends due sleeps, then fails starts that have passed their deadline.
void AudioCaptureService::tick() {
    resolveSleeps(false);
    const QDateTime current = now();
    std::vector<PendingDeadline> due;
    auto split = std::stable_partition(deadlines_.begin(), deadlines_.end(), [&](const PendingDeadline& deadline) {
        // An entry stays only while it is both in time and unfinished. Attempts that are already
        // finished are taken out as well; resolving those below has no effect.
        return deadline.due > current && !deadline.attempt->promise.future().isFinished();
    });
    std::move(split, deadlines_.end(), std::back_inserter(due));
    deadlines_.erase(split, deadlines_.end());
    for (auto& deadline : due) {
        deadline.attempt->resolve({nullptr, MicStartFailure{MicStartFailure::Kind::startTimeout, {}}});
    }
}

// Buffer paths

void AudioCaptureService::handleMicTapBuffer(std::uint64_t generation, PipelineConverter* converter, const float* interleaved,
                                             std::uint32_t frames, std::uint64_t hostTime) {
    // Generation 0 means no live engine. Any other mismatch is a buffer from an engine that has
    // been replaced, stopped or not yet published.
    if (generation == 0 || generation != liveMicGeneration_.get()) {
        return;
    }
    convertMicBuffer(converter, interleaved, frames, hostTime, generation);
}

void AudioCaptureService::convertMicBuffer(PipelineConverter* converter, const float* interleaved, std::uint32_t frames,
                                           std::uint64_t hostTime, std::uint64_t generation) {
    // Recorded before conversion and writing, so a working callback can be told apart from a
    // failing converter or disk.
    heartbeats_->recordMicCallback(now());
    // The one buffer of this cycle: converted into, written, and handed on without a copy.
    auto converted = std::make_shared<std::vector<float>>();
    if (converter != nullptr) {
        const std::uint32_t capacity = converter->outputCapacity(frames);
        // Sized for the most the converter may give, then cut to what it produced: with room for
        // 200 samples and 180 produced, 180 are kept.
        converted->resize(capacity);
        QString error;
        const std::int64_t produced = converter->convert(interleaved, frames, converted->data(), capacity, &error);
        if (produced < 0) {
            qCCritical(AppLog::audio()).noquote() << "Mic conversion error:" << error;
            // A buffer that fails to convert is neither written nor handed on; the next one is
            // tried afresh.
            return;
        }
        converted->resize(static_cast<std::size_t>(produced));
    } else {
        // Takes one float per frame, so this branch depends on the pipeline format having a single
        // channel.
        converted->assign(interleaved, interleaved + frames);
    }
    writeMicBuffer(*converted, hostTime, generation);
    // Handed on whatever the write gave, so listeners still get live audio when the disk fails.
    handOff(AudioSource::microphone, std::move(converted), hostTime);
}

void AudioCaptureService::writeMicBuffer(std::span<const float> samples, std::uint64_t hostTime, std::uint64_t generation) {
    // The engine can be stopped between the check in handleMicTapBuffer and this write, so the
    // recorder is given a way to test the generation again. Generation 0 passes this test
    // unconditionally.
    const auto result = micSegment_.write(samples, hostTime, true, [this, generation] {
        return generation == 0 || liveMicGeneration_.get() == generation;
    });
    switch (result.outcome) {
    case SegmentRecorder::Outcome::dropped:
        // A dropped buffer is neither a success nor a failure, so heartbeats and the shown issue
        // stay as they were.
        return;
    case SegmentRecorder::Outcome::openFailed:
        heartbeats_->recordMicWriteFailure(now());
        setMicIssue(kMicSaveFailureText);
        return;
    case SegmentRecorder::Outcome::writeFailed:
        heartbeats_->recordMicWriteFailure(now());
        setMicIssue(kMicSaveFailureText);
        qCCritical(AppLog::audio()).noquote() << "Mic file write error:" << result.error;
        return;
    case SegmentRecorder::Outcome::written:
        heartbeats_->recordMicWriteSuccess(now());
        // A written buffer proves that the microphone works again, so it clears a save failure as
        // well as an earlier "not being recorded" text.
        setMicIssue(std::nullopt);
        // Content is tracked apart from writes: a microphone that delivers silence keeps writing
        // successfully while its content time grows old.
        if (micBufferHasContent(samples)) {
            heartbeats_->recordMicContent(now());
        }
        return;
    }
}

void AudioCaptureService::handleSystemBuffer(std::span<const float> samples, std::uint64_t hostTime) {
    heartbeats_->recordSystemCallback(now());
    // A host time of 0 is treated as no time stamp, and the recorder is told not to rely on it.
    writeSystemBuffer(samples, hostTime, hostTime != 0);
    // The span is only borrowed from the tap, while the queued signal runs later, so the samples
    // are copied into storage of their own.
    handOff(AudioSource::systemAudio, std::make_shared<const std::vector<float>>(samples.begin(), samples.end()), hostTime);
}

void AudioCaptureService::writeSystemBuffer(std::span<const float> samples, std::uint64_t hostTime, bool hostTimeValid) {
    const auto result = systemSegment_.write(samples, hostTime, hostTimeValid);
    switch (result.outcome) {
    case SegmentRecorder::Outcome::dropped:
        return;
    case SegmentRecorder::Outcome::openFailed:
        markSystemWriteFailure();
        return;
    case SegmentRecorder::Outcome::writeFailed:
        markSystemWriteFailure();
        qCCritical(AppLog::audio()).noquote() << "System audio file write error:" << result.error;
        return;
    case SegmentRecorder::Outcome::written:
        clearSystemWriteFailure();
        // A single sample other than zero counts as content here, whereas the microphone path uses
        // its own test.
        if (bufferHasNonZeroSample(samples)) {
            heartbeats_->recordSystemContent(now());
        }
        return;
    }
}

// Each failure updates the heartbeat, but only the first in a row notifies the user. With a full
// disk, a hundred failed buffers give one message.
void AudioCaptureService::markSystemWriteFailure() {
    heartbeats_->recordSystemWriteFailure(now());
    // Test and change happen in one guarded step, so two threads cannot both see themselves as the
    // first.
    const bool newlyFailing = systemWriteFailureActive_.with([](bool& active) {
        if (active) return false;
        active = true;
        return true;
    });
    if (!newlyFailing) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Writing may have recovered before this queued call runs; the warning would then be
            // out of date.
            if (!systemWriteFailureActive_.get()) return;
            emit recordingIssueChanged();
            if (collaborators_.setSystemAudioWriteFailureActive) collaborators_.setSystemAudioWriteFailureActive(true);
            if (collaborators_.raiseAttention) collaborators_.raiseAttention(kSystemSaveFailureText, false);
        },
        Qt::QueuedConnection);
}

// The counterpart of markSystemWriteFailure. It runs after each successful write, and posts
// something only when a failure was active.
void AudioCaptureService::clearSystemWriteFailure() {
    const bool recovered = systemWriteFailureActive_.with([](bool& active) {
        if (!active) return false;
        active = false;
        return true;
    });
    if (!recovered) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            // If writing has failed again in the meantime, the recovery must not be announced.
            if (systemWriteFailureActive_.get()) return;
            emit recordingIssueChanged();
            if (collaborators_.systemAudioWriteSucceeded) collaborators_.systemAudioWriteSucceeded();
        },
        Qt::QueuedConnection);
}

// Moves the buffer from the audio thread to the service's thread, where the signal is emitted.
// Copies of the buffer share one constant block of samples, so queueing does not copy the audio.
void AudioCaptureService::handOff(AudioSource source, std::shared_ptr<const std::vector<float>> samples,
                                  std::uint64_t hostTime) {
    CapturedAudioBuffer buffer{source, std::move(samples), hostTime};
    QMetaObject::invokeMethod(this, [this, buffer] { emit audioBufferCaptured(buffer); }, Qt::QueuedConnection);
}

void AudioCaptureService::closeMicSegment() { micSegment_.close(); }

void AudioCaptureService::closeSystemSegment() { systemSegment_.close(); }

// Waits for one recorder after the other, so the caller is held until both are done.
void AudioCaptureService::waitForSidecars() {
    micSegment_.waitForSidecar();
    systemSegment_.waitForSidecar();
}

// Devices

void AudioCaptureService::onDefaultInputChanged(AudioDeviceId device, bool changed) {
    // On the monitor's queue: the device list is read here, off the main thread.
    std::vector<AudioInputDevice> devices = input_->inputDevices();
    // A call without a change only refreshes the device list and the shown name; it neither logs
    // nor restarts the microphone.
    if (changed) {
        logMicFormat(QStringLiteral("default input changed"), device);
    }
    QPointer<AudioCaptureService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, device, changed, devices = std::move(devices)]() mutable {
            if (!self) return;
            // The list has to be set first, because the name is looked up in it.
            self->setAvailableInputDevices(std::move(devices));
            self->updateActiveInputDeviceName(device);
            if (changed && self->isRecording_) {
                // A restart is scheduled even when the default input is gone: the old engine is
                // stopped and the loop keeps trying until an input is there.
                self->scheduleMicRestart(device == 0 ? QStringLiteral("default input gone")
                                                     : QStringLiteral("default input changed"));
            }
        },
        Qt::QueuedConnection);
}

// Looks the device up in the current list: a device listed as "USB Mic" is shown as "USB Mic
// (Default)". An id that is not listed, such as 0, leaves "System Default".
void AudioCaptureService::updateActiveInputDeviceName(AudioDeviceId device) {
    QString name = QStringLiteral("System Default");
    for (const auto& known : availableInputDevices_) {
        if (known.id == device) {
            name = known.name + QStringLiteral(" (Default)");
            break;
        }
    }
    if (name != activeInputDeviceName_) {
        activeInputDeviceName_ = name;
        emit activeInputDeviceNameChanged();
    }
}

// Collects format and ages at the time of the call, then asks for the device state on the global
// pool, since those queries may have to wait for the sound server.
void AudioCaptureService::reportMicZeroContent(const QDateTime& reference, const std::optional<QDateTime>& lastContent,
                                               const std::optional<QDateTime>& lastCallback,
                                               const std::optional<QDateTime>& lastWake) {
    const std::optional<AudioStreamFormat> format = micInputFormat_.get();
    const qint64 rate = format ? static_cast<qint64>(format->sampleRate) : 0;
    const std::uint32_t channels = format ? format->channels : 0;
    const QString contentAge = ageText(reference, lastContent);
    const QString callbackAge = ageText(reference, lastCallback);
    const QString wakeAge = ageText(reference, lastWake);
    // The job holds its own reference, so the input system stays alive until the job has run, even
    // if the service is gone by then.
    std::shared_ptr<AudioInputSystem> input = input_;
    QThreadPool::globalInstance()->start([=] {
        const AudioDeviceId device = input->defaultInputDeviceId();
        QString alive = QStringLiteral("unknown");
        // Id 0 means there is no default input to ask about; "unknown" also remains when the
        // system cannot tell.
        if (device != 0) {
            if (const auto state = input->deviceIsAlive(device)) {
                alive = *state ? QStringLiteral("true") : QStringLiteral("false");
            }
        }
        const QString text = QStringLiteral("Mic zero-content diagnostic: nonZeroAgo=") + contentAge +
                             QStringLiteral("s callbackAgo=") + callbackAge + QStringLiteral("s defaultInputID=") +
                             QString::number(device) + QStringLiteral(" alive=") + alive + QStringLiteral(" format=") +
                             LogNumbers::hertz(static_cast<double>(rate)) + QStringLiteral("/") + QString::number(channels) +
                             QStringLiteral("ch wakeAgo=") + wakeAge + QStringLiteral("s");
        qCCritical(AppLog::audio()).noquote() << text;
        leaveCaptureBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("audio.mic.zero_content"), text);
    });
}

// Observable state

void AudioCaptureService::setRecording(bool value) {
    // This setter and the ones below store the value before they emit, and emit only on a real
    // change, so a slot reads the new state and repeated calls stay quiet.
    if (isRecording_ != value) {
        isRecording_ = value;
        emit isRecordingChanged();
    }
}

void AudioCaptureService::setErrorMessage(std::optional<QString> value) {
    if (errorMessage_ != value) {
        errorMessage_ = std::move(value);
        emit errorMessageChanged();
    }
}

void AudioCaptureService::setSystemAudioErrorMessage(std::optional<QString> value) {
    if (systemAudioErrorMessage_ != value) {
        systemAudioErrorMessage_ = std::move(value);
        emit systemAudioErrorMessageChanged();
    }
}

std::optional<QString> AudioCaptureService::recordingIssueValue() const {
    // A microphone issue hides a system audio one; once it clears, a system failure that is still
    // active shows up.
    if (auto mic = micIssue_.get()) {
        return mic;
    }
    if (systemWriteFailureActive_.get()) {
        return kSystemSaveFailureText;
    }
    return std::nullopt;
}

// Called from the audio path as well as the service's thread, so comparing and storing form one
// guarded step and the signal is queued. Each written buffer calls this with no issue, which costs
// no signal while nothing changes.
void AudioCaptureService::setMicIssue(std::optional<QString> issue) {
    const bool changed = micIssue_.with([&issue](std::optional<QString>& current) {
        if (current == issue) return false;
        current = std::move(issue);
        return true;
    });
    if (!changed) {
        return;
    }
    QPointer<AudioCaptureService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) emit self->recordingIssueChanged();
        },
        Qt::QueuedConnection);
}

void AudioCaptureService::setRecoveryRestartInFlight(bool value) {
    if (isRecoveryRestartInFlight_ != value) {
        isRecoveryRestartInFlight_ = value;
        emit isRecoveryRestartInFlightChanged();
    }
}

void AudioCaptureService::setAvailableInputDevices(std::vector<AudioInputDevice> devices) {
    // Compares the whole list, so a poll that finds the same devices in the same order causes no
    // update.
    if (availableInputDevices_ != devices) {
        availableInputDevices_ = std::move(devices);
        emit availableInputDevicesChanged();
    }
}

}  // namespace quorix
