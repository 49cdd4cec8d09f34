/*
 * Prepares two speaker models on pool threads and uses them to split a recording into speaker
 * segments and to compute voice embeddings. The members belong to the service's own thread;
 * workers receive shared pointers and their own samples, so they can finish even if the service is
 * destroyed. Its coroutines therefore check a QPointer after each wait before touching a member.
 * Loading starts on the first turn of the event loop, and retryInitIfNeeded() later makes
 * whichever model is still missing.
 */
#include "speakers/diarization_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "core/pool_task.h"
#include "engine/diarization/offline_diarizer.h"
#include "engine/diarization/voice_activity_regions.h"
#include "engine/diarization/voice_embedder.h"
#include "engine/vad/silero_vad.h"
#include "speakers/background_priority.h"
#include "speech/voice_detector_loader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string_view>


namespace quorix {

namespace {

const QString kDownloadMessage = QStringLiteral(
    "No internet connection — speaker diarization models couldn't be downloaded. Connect to the internet and restart "
    "Quorix.");

// The engine's configuration, on every core: while live transcription computes, the engine's
// parallel stages wait for it (engine/compute/foreground_work.h).
DiarizationConfig engineConfig() {
    DiarizationConfig config;
    // idealThreadCount() can fail to detect the cores, and the engine needs at least one thread.
    config.threads = std::max(1, QThread::idealThreadCount());
    return config;
}

// Where the voice-activity service keeps the trained network's model.
QString voiceActivityModelPath() {
    return QDir(speechModelsDirectory()).filePath(QLatin1String(kVoiceDetectorModelFile));
}

// Speech regions from the trained voice-activity network whose model is at `path`; none, so the
// engine's energy gate, when it is refused.
std::shared_ptr<const SpeechRegionDetector> speechRegions(const QString& path, const DiarizationConfig& config) {
    auto network = SileroVad::load(path.toStdString());
    if (!network) {
        qCWarning(AppLog::diarization()).noquote()
            << "Voice-activity model refused, speech regions come from the energy gate:"
            << QString::fromStdString(network.error().message);
        return nullptr;
    }
    return std::make_shared<const VoiceActivityRegions>(std::shared_ptr<const VoiceDetector>(std::move(*network)),
                                                        config.minSpeechDuration, config.minSilenceGap, config.threads);
}

template <class Value>
using Made = std::expected<std::shared_ptr<const Value>, QString>;

}  // namespace

DiarizerFactory DiarizerFactory::engine() {
    DiarizerFactory factory;
    factory.makeStreaming = []() -> Made<VoiceEmbedder> { return std::make_shared<const VoiceEmbedder>(engineConfig()); };
    // Set when the last diarizer was made without the model (not when the model was refused).
    auto madeWithoutModel = std::make_shared<std::atomic<bool>>(false);
    // The flag is atomic and shared because this function runs on a pool thread while
    // offlineOutdated is asked on the service's thread, and both outlive engine().
    factory.makeOffline = [madeWithoutModel]() -> Made<OfflineDiarizer> {
        const DiarizationConfig config = engineConfig();
        const QString path = voiceActivityModelPath();
        *madeWithoutModel = !QFileInfo::exists(path);
        if (*madeWithoutModel) {
            qCInfo(AppLog::diarization()) << "No voice-activity model yet: speech regions come from the energy gate";
            return std::make_shared<const OfflineDiarizer>(config);
        }
        return std::make_shared<const OfflineDiarizer>(config, speechRegions(path, config));
    };
    // True once the model file has appeared after a diarizer was made without it. Remaking clears
    // the flag, so a file that is present but refused does not cause a new diarizer for every run.
    factory.offlineOutdated = [madeWithoutModel] {
        return madeWithoutModel->load() && QFileInfo::exists(voiceActivityModelPath());
    };
    return factory;
}

// The attempt time starts at construction, so the first retry has to wait the full interval after
// the initial load.
DiarizationService::DiarizationService(DiarizerFactory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)), lastInitAttemptAt_(Clock::shared()->now()) {
    // Deferred, so that whoever creates the service can connect to its signals before loading
    // begins.
    QTimer::singleShot(0, this, [this] {
        QCoro::Task<> loading = loadModels();
        Q_UNUSED(loading);
    });
}

DiarizationService::~DiarizationService() {
    // The workers own what they use; they only need to hear that nobody waits for them any more.
    for (std::stop_source& run : runs_) run.request_stop();
}

void DiarizationService::shutDown() {
    // From here on diarizeOffline() returns no segments at once. Running ones are only asked to
    // stop, not waited for.
    isShutDown_ = true;
    if (!runs_.empty()) qCInfo(AppLog::diarization()) << "Stopping the running offline diarization for quit";
    for (std::stop_source& run : runs_) run.request_stop();
}

DiarizationService& DiarizationService::shared() {
    // Never deleted, so the destructor does not stop this instance's runs; shutDown() does that at
    // quit.
    static auto* instance = new DiarizationService();
    return *instance;
}

void DiarizationService::recordLoadFailure(const char* mode, const QString& label, const QString& description) {
    setModelDownloadError(kDownloadMessage);
    setErrorMessage(QStringLiteral("Failed to load %1 diarizer: %2").arg(label, description));
    const QString capitalised = label.left(1).toUpper() + label.mid(1);
    qCCritical(AppLog::diarization()).noquote() << QStringLiteral("%1 diarizer init error: %2").arg(capitalised, description);
    // The mode is compared as a string_view because == on two char pointers would compare
    // addresses. Streaming failures are reported as code 1, offline ones as code 2.
    reportError({QStringLiteral("DiarizationError"), std::string_view(mode) == "streaming" ? 1 : 2, description}, QStringLiteral("diarization.model_download"),
                QVariantMap{{QStringLiteral("mode"), QString::fromLatin1(mode)}});
}

// Makes only the models that are missing, one after the other, so a retry after a partial failure
// keeps what already works. A call during a running load returns at once, without a
// loadAttemptFinished of its own.
QCoro::Task<> DiarizationService::loadModels() {
    if (isInitializing_) co_return;
    isInitializing_ = true;
    QPointer<DiarizationService> self(this);
    if (!streaming_) {
        QElapsedTimer compile;
        compile.start();
        QFuture<Made<VoiceEmbedder>> making = runOnPool(factory_.makeStreaming);
        Made<VoiceEmbedder> made = co_await making;
        // The service may have been destroyed during the wait; from here on even isInitializing_
        // would be freed memory.
        if (!self) co_return;
        if (made) {
            streaming_ = *made;
            qCInfo(AppLog::diarization()).noquote()
                << QStringLiteral("Streaming diarizer ready (compile: %1s)")
                       .arg(static_cast<double>(compile.elapsed()) / 1000.0, 0, 'f', 2);
        } else {
            recordLoadFailure("streaming", QStringLiteral("streaming"), made.error());
        }
    }
    if (!offline_) {
        QFuture<Made<OfflineDiarizer>> making = runOnPool(factory_.makeOffline);
        Made<OfflineDiarizer> made = co_await making;
        if (!self) co_return;
        if (made) {
            offline_ = *made;
        } else {
            recordLoadFailure("offline", QStringLiteral("offline"), made.error());
        }
    }
    // Readiness depends on the offline model alone. If only the streaming one fails, the service
    // is ready but the download error stays visible, and a later retry makes just that one.
    setReady(offline_ != nullptr);
    if (offline_ && streaming_) {
        setModelDownloadError({});
        qCInfo(AppLog::diarization()) << "All models ready (on-device)";
    }
    // Cleared before the signal, so a slot may start another load straight away.
    isInitializing_ = false;
    emit loadAttemptFinished();
}

// An empty result can mean no model, a shutdown, a stop, an error or simply no speakers; the log
// tells the last three apart.
QCoro::Task<std::vector<SpeakerSegment>> DiarizationService::diarizeOffline(std::vector<float> samples, std::stop_token stop) {
    if (!offline_ || isShutDown_ || stop.stop_requested()) co_return std::vector<SpeakerSegment>();
    setProcessing(true);
    QPointer<DiarizationService> self(this);
    // This run's own stop: the caller's request reaches it, and so do shutDown() and the destructor.
    std::stop_source run;
    // The list holds a copy with the same shared state, and that state is also what the erase
    // below compares.
    runs_.push_back(run);
    // Runs on whichever thread requests the stop, or right here if the request came in since the
    // check above.
    std::stop_callback follow(stop, [run]() mutable { run.request_stop(); });
    const std::stop_token stopped = run.get_token();
    // If remaking fails, the existing diarizer stays in use and the run goes on with it.
    if (factory_.offlineOutdated && factory_.offlineOutdated()) {
        QFuture<Made<OfflineDiarizer>> remaking = runOnPool(factory_.makeOffline);
        Made<OfflineDiarizer> remade = co_await remaking;
        if (!self) co_return std::vector<SpeakerSegment>();
        if (remade) {
            offline_ = *remade;
            qCInfo(AppLog::diarization()) << "Offline diarizer made again for the voice-activity model";
        }
    }
    // A pointer of its own, because another run may replace offline_ while this one is still
    // computing.
    std::shared_ptr<const OfflineDiarizer> diarizer = offline_;
    using Outcome = std::expected<std::vector<DiarizationSegment>, QString>;
    // At background priority, so live transcription of the next meeting keeps the cores it wants.
    QFuture<Outcome> running = runAtBackgroundPriority([diarizer, stopped, samples = std::move(samples)]() -> Outcome {
        // An exception leaving the worker's std::thread would end the process, so it becomes the
        // error value instead.
        try {
            return diarizer->diarize(samples, stopped);
        } catch (const std::exception& error) {
            return std::unexpected(QString::fromUtf8(error.what()));
        }
    });
    Outcome outcome = co_await running;
    if (!self) co_return std::vector<SpeakerSegment>();
    std::erase(runs_, run);
    std::vector<SpeakerSegment> segments;
    // Tested before the result, so segments that were finished just as the stop arrived are
    // dropped too.
    if (stopped.stop_requested()) {
        qCInfo(AppLog::diarization()) << "Offline diarization stopped before its end: no segments";
    } else if (outcome) {
        QSet<QString> speakers;
        segments.reserve(outcome->size());
        for (DiarizationSegment& segment : *outcome) {
            const QString label = QString::fromStdString(segment.speakerId);
            // The set counts distinct labels: segments labelled A, B, A give 3 segments and 2
            // speakers.
            speakers.insert(label);
            segments.push_back({label, std::move(segment.embedding), segment.startTime, segment.endTime, segment.quality});
        }
        qCInfo(AppLog::diarization()).noquote()
            << QStringLiteral("Offline: %1 segments, %2 speakers").arg(segments.size()).arg(speakers.size());
    } else {
        qCCritical(AppLog::diarization()).noquote() << QStringLiteral("Offline error: %1").arg(outcome.error());
    }
    setProcessing(false);
    co_return segments;
}

// Uses nothing of the service after the job has been handed over, so the future completes even if
// the service goes away. Without a streaming model, or with too little speech, it holds nullopt.
QFuture<std::optional<std::vector<float>>> DiarizationService::extractEmbedding(std::vector<float> samples) const {
    // Taken here, on the service's thread: the pool's copy keeps the embedder alive to the end.
    std::shared_ptr<const VoiceEmbedder> embedder = streaming_;
    return runOnPool([embedder = std::move(embedder), samples = std::move(samples)]() -> std::optional<std::vector<float>> {
        if (!embedder) return std::nullopt;
        try {
            auto embedding = embedder->embed(samples);
            if (!embedding) {
                qCCritical(AppLog::diarization()) << "Embedding extraction error: too little speech in the sample";
            }
            return embedding;
        } catch (const std::exception& error) {
            qCCritical(AppLog::diarization()).noquote() << QStringLiteral("Embedding extraction error: %1").arg(error.what());
            return std::nullopt;
        }
    });
}

// Meant to be called often: it returns unless a model is missing, no retry is pending and the
// interval since the last attempt has passed.
void DiarizationService::retryInitIfNeeded(const QDateTime& now) {
    if (isReady_ && streaming_) return;
    if (initRetryInFlight_) return;
    if (lastInitAttemptAt_ && secondsBetween(*lastInitAttemptAt_, now) < kRetryIntervalSeconds) return;
    // Set here and not in retry(), so a second call before the event loop turns cannot queue
    // another one.
    initRetryInFlight_ = true;
    lastInitAttemptAt_ = now;
    addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("diarization"), QStringLiteral("retrying diarizer init"));
    QTimer::singleShot(0, this, [this] {
        QCoro::Task<> retrying = retry();
        Q_UNUSED(retrying);
    });
}

QCoro::Task<> DiarizationService::retry() {
    QPointer<DiarizationService> self(this);
    QCoro::Task<> loading = loadModels();
    // Also returns at once when another load is still running; that load then finishes by itself.
    co_await loading;
    if (!self) co_return;
    initRetryInFlight_ = false;
    if (isReady_) {
        addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("diarization"), QStringLiteral("diarizer recovered after retry"));
    }
}

void DiarizationService::setReady(bool value) {
    if (isReady_ == value) return;
    // Stored before the signal, so a slot that reads the property sees the new value. The other
    // setters keep the same order and stay silent when nothing changes.
    isReady_ = value;
    emit isReadyChanged();
}

void DiarizationService::setProcessing(bool value) {
    if (isProcessing_ == value) return;
    isProcessing_ = value;
    emit isProcessingChanged();
}

void DiarizationService::setErrorMessage(const QString& value) {
    if (errorMessage_ == value) return;
    errorMessage_ = value;
    emit errorMessageChanged();
}

void DiarizationService::setModelDownloadError(const QString& value) {
    if (modelDownloadError_ == value) return;
    modelDownloadError_ = value;
    emit modelDownloadErrorChanged();
}

}  // namespace quorix
