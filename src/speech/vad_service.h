#pragma once

#include "engine/vad/noise_floor.h"
#include "engine/vad/vad_state.h"
#include "engine/vad/voice_detector.h"
#include "model/audio_source.h"
#include "core/main_thread_mailbox.h"
#include "speech/vad_processing_queue.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorix {

class AudioRecoveryService;

// The last second of a source's audio before speech.
struct VADPreRoll {
    std::vector<float> samples;
    std::size_t capacity = 16000;

    // Appends, then drops the oldest samples so that at most `capacity` remain.
    void append(const float* data, std::size_t count);
};

// A cut speech run, handed to transcription.
struct SpeechChunk {
    std::vector<float> samples;
    AudioSource source = AudioSource::microphone;
    QDateTime startTime;
    std::optional<QUuid> meetingID;
};

using VoiceDetectorLoad = std::expected<std::shared_ptr<const VoiceDetector>, QString>;

struct VADEnvironment {
    // Creates the streaming detector; `done` is called once on the main thread. Empty: the trained
    // detector from the user's data folder, downloaded there first when missing.
    std::function<void(std::function<void(VoiceDetectorLoad)> done)> loadDetector;
    // The meeting in progress, if any; stamped on each chunk at its cut.
    std::function<std::optional<QUuid>()> currentMeetingID;
    // Receives each cut chunk (on the main thread, on a later turn of the event loop than the cut).
    // Empty: TranscriptionService::shared().enqueueChunk.
    std::function<void(SpeechChunk)> chunkSink;
    // Where audio the detector never decided on (a full queue, a failed batch) is left as urgent
    // ranges, so the recovery pass transcribes it from the segment files. Null: only logged.
    AudioRecoveryService* recovery = nullptr;
};

// Cuts each source's continuous 16 kHz mono audio into speech chunks for transcription. Per source
// it keeps one second of pre-roll, collects a speech run, and cuts it after 176 delivered buffers
// without speech once it holds 3 s, at 300 s, or on demand. A streaming detector decides where
// speech starts and ends (run off the main thread, in 4096-sample batches, at most 32 outstanding
// per source); while none is loaded an energy test against the source's noise floor stands in.
// Main thread only.
class VADService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    Q_PROPERTY(bool micSpeechDetected READ micSpeechDetected NOTIFY micSpeechDetectedChanged)
    Q_PROPERTY(bool systemSpeechDetected READ systemSpeechDetected NOTIFY systemSpeechDetectedChanged)

public:
    static constexpr std::size_t maxChunkSize = 4'800'000;
    static constexpr std::size_t minChunkSize = 48'000;
    static constexpr std::size_t vadChunkSize = 4096;
    static constexpr int silenceFlushThreshold = 176;
    static constexpr int queueCapacity = 32;
    static constexpr double retryIntervalSeconds = 600.0;

    // The process-wide instance; the application sets its environment with configure() first.
    static VADService& shared();

    // Starts loading the detector on the next turn of the event loop.
    explicit VADService(VADEnvironment environment = {}, QObject* parent = nullptr);
    ~VADService() override;
    void configure(VADEnvironment environment);

    // One converted capture buffer of a source (16 kHz mono float). A null buffer (no float
    // channel data) changes nothing; an empty one counts as one silent buffer.
    void processBuffer(AudioSource source, const std::shared_ptr<const std::vector<float>>& samples);
    void processMicrophoneBuffer(const std::shared_ptr<const std::vector<float>>& samples) {
        processBuffer(AudioSource::microphone, samples);
    }
    void processSystemBuffer(const std::shared_ptr<const std::vector<float>>& samples) {
        processBuffer(AudioSource::systemAudio, samples);
    }

    // Cuts both sources now, whatever the length of their runs (meeting end).
    void forceFlush();
    // Force-flushes, then returns both sources to silence with empty buffers and fresh detector
    // streams; detector work started before is discarded (capture stop).
    void reset();
    // When the speech of the source not yet handed to transcription began (the audio held in its
    // speech buffer, and chunks cut from it on their way to the sink), or nothing when there is none.
    std::optional<QDateTime> pendingSpeechStart(AudioSource source, const QDateTime& now) const;
    // The periodic step of the health monitor: retries a failed detector load, at most once per
    // 600 s (the first no earlier than 600 s after creation), one attempt at a time.
    void ensureReady(const QDateTime& now);
    // Loads the detector; `finished` runs once it has ended, loaded or not.
    void loadVoiceDetector(std::function<void()> finished = {});
    // Calls `waiter` once every detector item queued so far for the source has finished.
    void whenDetectorIdle(AudioSource source, std::function<void()> waiter);

    bool isReady() const { return isReady_; }
    bool micSpeechDetected() const { return mic_.speechDetected; }
    bool systemSpeechDetected() const { return system_.speechDetected; }
    bool speechDetected(AudioSource source) const { return state(source).speechDetected; }
    bool wasSpeechDetected(AudioSource source) const { return state(source).wasSpeechDetected; }
    int silenceFrameCount(AudioSource source) const { return state(source).silenceFrameCount; }
    const std::vector<float>& speechBuffer(AudioSource source) const { return state(source).speechBuffer; }
    const VADPreRoll& preRoll(AudioSource source) const { return state(source).preRoll; }
    const std::vector<float>& vadBuffer(AudioSource source) const { return state(source).vadBuffer; }
    bool hasStreamState(AudioSource source) const { return state(source).streamState.has_value(); }
    int pendingDetectorItems(AudioSource source) const { return state(source).queue->pending(); }
    int channelGeneration(AudioSource source) const { return state(source).channelGeneration; }
    int streamGeneration() const { return streamGeneration_; }
    bool hasDetector() const { return voiceDetector_ != nullptr; }
    bool isRetryInFlight() const { return vadInitInFlight_; }
    qint64 logCounter() const { return logCounter_; }

signals:
    void isReadyChanged();
    void micSpeechDetectedChanged();
    void systemSpeechDetectedChanged();
    // Seconds of audio delivered while the trained detector hears speech (for the health monitor).
    void speechSecondsDetected(double seconds);

private:
    struct SourceState {
        std::vector<float> speechBuffer;
        VADPreRoll preRoll;
        std::vector<float> vadBuffer;
        bool speechDetected = false;
        bool wasSpeechDetected = false;
        int silenceFrameCount = 0;
        std::optional<VadState> streamState;
        NoiseFloor energyFloor;  // the source's background, for the energy test
        std::unique_ptr<VADProcessingQueue> queue;
        int channelGeneration = 0;
        // Sample positions in the source's audio since the service began: every sample delivered,
        // the end of what the detector has decided on (or given up), and a span given up that is
        // still to be recorded for recovery.
        std::uint64_t delivered = 0;
        std::uint64_t decidedThrough = 0;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> lost;
        std::deque<QDateTime> handingOver;  // the starts of chunks cut and not yet at the sink
    };
    struct BatchItem;

    SourceState& state(AudioSource source) { return source == AudioSource::microphone ? mic_ : system_; }
    const SourceState& state(AudioSource source) const {
        return source == AudioSource::microphone ? mic_ : system_;
    }
    void runVAD(AudioSource source);
    void runNextBatch(std::shared_ptr<BatchItem> item);
    bool isCurrent(const BatchItem& item) const;
    void flush(AudioSource source);
    // The detector gave up on [from, to): the span goes to recovery as an urgent range once the
    // detector work queued so far has finished (adjacent spans given up meanwhile join it).
    void markUndecided(AudioSource source, std::uint64_t from, std::uint64_t to);
    void recordUndecided(AudioSource source);
    void setSpeechDetected(AudioSource source, bool value);
    void applySpeechStart(AudioSource source);

    VADEnvironment environment_;
    std::shared_ptr<MainThreadMailbox> mailbox_;
    bool isReady_ = false;
    std::shared_ptr<const VoiceDetector> voiceDetector_;
    SourceState mic_;
    SourceState system_;
    int streamGeneration_ = 0;
    qint64 logCounter_ = 0;
    bool vadInitInFlight_ = false;
    std::optional<QDateTime> lastVADInitAttemptAt_;
};

}  // namespace quorix
