#pragma once

#include "capture/audio_segment_windows.h"
#include "model/audio_source.h"
#include "speakers/speaker_clusters.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quorix {

class DiarizationService;
class Meeting;
class ModelContext;
class SpeakerIDService;
class Transcript;

// What the attribution pass works with. The app fills it at start-up; tests give their own store,
// folders and services.
struct AttributionEnvironment {
    std::function<std::shared_ptr<ModelContext>()> mainContext;
    // The segment folder (capture's audio folder) and the voice-snippet folder.
    std::function<QString()> audioFolder;
    std::function<QString()> snippetsFolder;
    std::function<DiarizationService*()> diarization;
    std::function<SpeakerIDService*()> speakers;
    // Audio gathered per source at most (seconds); the log line states it in minutes.
    double audioCapSeconds = 7200.0;
};

// Who spoke each statement of a finished meeting. Per source (microphone, then system audio) the
// audio around the statements is read back, diarized in one call and turned into wall-clock
// clusters; microphone statements that are only the system audio heard through the room are
// deleted (voice alike AND the signal follows the system audio); every cluster is decided
// against the voice library, unmatched ones get "Speaker N" / "Remote Speaker N" by first
// appearance; each labelled statement gets a voice snippet. One save at the end. Main thread;
// reads, diarization and snippet writes run on workers. Log category "diarization".
//
// A pass stops before its labelling when its meeting is deleted (seen at every save of the store)
// or at quit (shutDown()): the reading and the diarization end early and nothing is written.
// Once labelling has begun the pass runs to its save, so no half-labelled meeting is left
// pending in the main context.
class SpeakerAttributionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAttributing READ isAttributing NOTIFY isAttributingChanged)

public:
    static constexpr double kPassWaitSeconds = 0.5;
    static constexpr double kSegmentMinimumDuration = 1.0;
    static constexpr double kStatementPadding = 2.0;
    static constexpr double kMinimumPiece = 0.5;
    static constexpr float kBleedThreshold = 0.7f;
    static constexpr double kSnippetSeconds = 10.0;

    explicit SpeakerAttributionService(AttributionEnvironment environment = {}, QObject* parent = nullptr);
    ~SpeakerAttributionService() override;

    static SpeakerAttributionService& shared();
    void configure(AttributionEnvironment environment);
    // At quit: stops the running pass before its labelling; waiting and later calls of
    // attribute() return without a pass.
    void shutDown();

    bool isAttributing() const { return isAttributing_; }
    bool isShutDown() const { return isShutDown_; }

    // Runs one pass over the meeting once no other pass runs (checked every 0.5 s). Returns without
    // a pass when the meeting can no longer be fetched. Never fails.
    QCoro::Task<> attribute(std::shared_ptr<Meeting> meeting);

signals:
    void isAttributingChanged();

private:
    struct SourceClusters;
    struct PassCounts;

    QCoro::Task<> runAttributionPass(std::shared_ptr<Meeting> meeting, std::stop_token stop);
    QCoro::Task<std::optional<SourceClusters>> diarizeSource(std::vector<std::shared_ptr<Transcript>> statements,
                                                           AudioSource source,
                                                           std::vector<AudioSegmentWindow> windows,
                                                           std::stop_token stop);
    // After a save of the store: stops the running pass when its meeting is gone.
    void stopPassIfMeetingDeleted();
    QCoro::Task<> labelSource(std::shared_ptr<Meeting> meeting, AudioSource source, const SourceClusters& clusters,
                              const QSet<QString>& bleed, const std::vector<AudioSegmentWindow>& windows,
                              PassCounts& counts);
    QCoro::Task<> writeSnippet(std::shared_ptr<Transcript> statement, AudioSource source,
                               const std::vector<AudioSegmentWindow>& windows);
    void setAttributing(bool value);

    AttributionEnvironment environment_;
    bool isAttributing_ = false;
    bool isShutDown_ = false;
    // The running pass: its meeting and its stop.
    QUuid passMeetingID_;
    std::stop_source passStop_;
};

}  // namespace quorix
