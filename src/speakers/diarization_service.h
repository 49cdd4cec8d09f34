#pragma once

#include "speakers/speaker_segment.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace quorix {

class OfflineDiarizer;
class VoiceEmbedder;

// How the service gets its two engine objects. The engine ships without downloads, so the real
// factory never fails; tests pass failing ones to drive the load and retry paths.
struct DiarizerFactory {
    std::function<std::expected<std::shared_ptr<const VoiceEmbedder>, QString>()> makeStreaming;
    std::function<std::expected<std::shared_ptr<const OfflineDiarizer>, QString>()> makeOffline;

    // Whether the offline diarizer made last would now be made better (its voice-activity model
    // was missing then and is there now); the service makes it again before the next pass. Null:
    // never.
    std::function<bool()> offlineOutdated;

    // The engine's diarizer and embedder, on every core while nothing is transcribed and on one
    // thread while live transcription computes. The diarizer finds speech with the trained voice-activity network when
    // its model is in the speech models folder, else with the engine's energy gate; a model that
    // arrives later (the voice-activity service downloads it) makes the diarizer outdated.
    static DiarizerFactory engine();
};

// The one place that talks to the diarization engine: the offline diarizer (who spoke when in a
// whole source) and the embedder behind enrolment samples ("streaming" in the log texts). Loads
// both on creation, retries a missing one at most every 600 s from the health tick. Main thread;
// diarization runs on a worker. Every running diarization can be stopped: by its caller's token,
// by shutDown() at quit and by the service's destruction. Log category "diarization".
class DiarizationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString modelDownloadError READ modelDownloadError NOTIFY modelDownloadErrorChanged)

public:
    static constexpr double kRetryIntervalSeconds = 600.0;

    // Sets the last attempt to now (Clock::shared()) and starts loading at the next turn of the
    // event loop.
    explicit DiarizationService(DiarizerFactory factory = DiarizerFactory::engine(), QObject* parent = nullptr);
    ~DiarizationService() override;

    static DiarizationService& shared();

    bool isReady() const { return isReady_; }
    bool isProcessing() const { return isProcessing_; }
    QString errorMessage() const { return errorMessage_; }          // empty: none
    QString modelDownloadError() const { return modelDownloadError_; }  // empty: none
    bool isInitializing() const { return isInitializing_; }
    bool initRetryInFlight() const { return initRetryInFlight_; }
    std::optional<QDateTime> lastInitAttemptAt() const { return lastInitAttemptAt_; }
    bool hasStreamingDiarizer() const { return streaming_ != nullptr; }
    bool hasOfflineDiarizer() const { return offline_ != nullptr; }
    bool isShutDown() const { return isShutDown_; }

    // One loading attempt: what is missing is made; a failure of one never stops the other.
    QCoro::Task<> loadModels();
    // Who spoke when in the samples (16 kHz mono), on a worker thread; empty when the offline
    // diarizer is missing, the engine failed or there is no speech. An outdated diarizer is made
    // again first (kept when that fails). A stop requested through `stop`, or by shutDown() or the
    // service's destruction, ends the engine's work soon; the result is then empty, logged as
    // stopped (not as an error), and the caller tells it apart by its own token.
    QCoro::Task<std::vector<SpeakerSegment>> diarizeOffline(std::vector<float> samples, std::stop_token stop = {});
    // At quit: stops every running offline diarization; later ones return empty at once.
    void shutDown();
    // The voice of the whole sample array (16 kHz mono), computed on the pool by the embedder
    // loaded at the call: the work holds that embedder itself, so a load that ends meanwhile or
    // the service's destruction never pulls it away. Nothing without the embedder or when the
    // samples hold too little speech.
    QFuture<std::optional<std::vector<float>>> extractEmbedding(std::vector<float> samples) const;
    // From the health tick: loads again what is missing, at most every 600 s.
    void retryInitIfNeeded(const QDateTime& now);

signals:
    void isReadyChanged();
    void isProcessingChanged();
    void errorMessageChanged();
    void modelDownloadErrorChanged();
    // A loading attempt has ended (tests wait for it).
    void loadAttemptFinished();

private:
    void setReady(bool value);
    void setProcessing(bool value);
    void setErrorMessage(const QString& value);
    void setModelDownloadError(const QString& value);
    void recordLoadFailure(const char* mode, const QString& label, const QString& description);
    QCoro::Task<> retry();

    DiarizerFactory factory_;
    bool isReady_ = false;
    bool isProcessing_ = false;
    QString errorMessage_;
    QString modelDownloadError_;
    std::shared_ptr<const VoiceEmbedder> streaming_;
    std::shared_ptr<const OfflineDiarizer> offline_;
    bool isInitializing_ = false;
    bool initRetryInFlight_ = false;
    std::optional<QDateTime> lastInitAttemptAt_;
    // One per running offline diarization; shutDown() and the destructor stop them all.
    std::vector<std::stop_source> runs_;
    bool isShutDown_ = false;
};

}  // namespace quorix
