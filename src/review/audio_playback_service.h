#pragma once

#include "capture/audio_playback_clip_builder.h"
#include "core/cancellation.h"
#include "core/clock.h"
#include "model/audio_source.h"
#include "platform/audio/audio_player.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class Transcript;

// Why a saved voice snippet was not played.
enum class SnippetError { shared, unverified };
QString description(SnippetError error);

// Plays the audio of one statement at a time: a clip cut from the segment files of its source,
// or, when no segment covers its range, its saved voice snippet for at most min(duration, 10 s).
// Publishes which statement is being prepared, which is playing and which has just failed (for
// 2 seconds). A request id guards against stale results: whatever an earlier request delivers
// after stop() is dropped. Main thread only; the audio file is decoded and the sound-server stream
// connected on a thread of the service's own. The 2-second resets and the snippet's time limit run
// on Clock::shared() through tick() (a QTimer calls it while one is pending).
class AudioPlaybackService : public QObject {
    Q_OBJECT

public:
    static constexpr double kSnippetLimitSeconds = 10.0;
    static constexpr double kUnavailableSeconds = 2.0;
    static constexpr double kClipSweepAgeSeconds = 3600.0;

    using Clip = AudioPlaybackClipBuilder::Clip;
    using ClipFailure = AudioPlaybackClipBuilder::ClipFailure;
    // Cuts a temporary clip of the source's recorded audio from start to end out of the segment
    // files in the audio folder; nothing when no segment covers the range.
    using PrepareOriginal = std::function<QCoro::Task<std::expected<std::optional<Clip>, ClipFailure>>(
        AudioSource source, QDateTime start, QDateTime end, QString audioFolder, CancellationToken cancellation)>;

    struct Options {
        QString audioDirectory;     // the segment files
        QString snippetsDirectory;  // where stored snippet paths resolve
        std::shared_ptr<AudioOutput> output;
        PrepareOriginal prepareOriginal = defaultPrepareOriginal;
        float volume = 1.0f;
    };

    // The one instance: the app's audio and snippet folders, the sound server's default output.
    // Its creation sweeps clips an earlier run left behind.
    static AudioPlaybackService& shared();
    explicit AudioPlaybackService(Options options, QObject* parent = nullptr);
    ~AudioPlaybackService() override;

    // Starts the statement's audio; a second press on the playing or preparing statement stops it.
    void play(const std::shared_ptr<Transcript>& transcript);
    // Ends any preparation and playback and deletes the current clip.
    void stop();
    bool isPlaying(const QUuid& transcriptID) const { return playingTranscriptID_ == transcriptID; }
    // Shows the failure on the statement for 2 seconds.
    void markUnavailable(const QUuid& transcriptID, const QString& message);
    // Runs what is due on the clock: the 2-second resets and the snippet's time limit.
    void tick();

    std::optional<QUuid> playingTranscriptID() const { return playingTranscriptID_; }
    std::optional<QUuid> preparingTranscriptID() const { return preparingTranscriptID_; }
    std::optional<QUuid> unavailableTranscriptID() const { return unavailableTranscriptID_; }
    QString unavailableMessage() const { return unavailableMessage_; }
    std::optional<QString> playbackMessage() const { return playbackMessage_; }
    std::optional<QString> temporaryClipURL() const { return temporaryClipURL_; }

    // The shared instance's preparation: the folder's segment windows (off the main thread), the
    // plan for the range, and the clip written off the main thread.
    static QCoro::Task<std::expected<std::optional<Clip>, ClipFailure>> defaultPrepareOriginal(
        AudioSource source, QDateTime start, QDateTime end, QString audioFolder, CancellationToken cancellation);
    // Deletes clips in `folder` last written more than `ageSeconds` before now.
    static void sweepOldClips(const QString& folder, double ageSeconds);

signals:
    void playingTranscriptIDChanged();
    void preparingTranscriptIDChanged();
    void unavailableTranscriptIDChanged();
    void unavailableMessageChanged();
    void playbackMessageChanged();
    // Any of the above; the play buttons listen to this one.
    void stateChanged();

private:
    struct Request {
        QUuid requestID;
        std::shared_ptr<Transcript> transcript;
        QUuid transcriptID;
        AudioSource source = AudioSource::microphone;
        QDateTime start;
        QDateTime end;
        QString audioFolder;
        std::shared_ptr<Cancellation> cancellation;
    };
    struct Reset {
        QUuid transcriptID;
        QDateTime due;
    };
    struct SnippetLimit {
        QUuid requestID;
        QDateTime due;
    };

    QCoro::Task<void> prepare(Request request);
    // Opens and starts the player of the file off the main thread; the failure text otherwise.
    QFuture<std::expected<std::shared_ptr<AudioPlayer>, QString>> startPlayer(const QString& path);
    std::expected<std::optional<QString>, QString> snippetURL(const Transcript& transcript) const;
    void fail(const QUuid& requestID, const QUuid& transcriptID, const QString& message);
    void onPlayerFinished(AudioPlayer* player);
    void updateTimer();

    void setPlaying(std::optional<QUuid> value);
    void setPreparing(std::optional<QUuid> value);
    void setUnavailable(std::optional<QUuid> value);
    void setUnavailableMessage(const QString& value);
    void setPlaybackMessage(std::optional<QString> value);

    Options options_;
    std::optional<QUuid> playingTranscriptID_;
    std::optional<QUuid> preparingTranscriptID_;
    std::optional<QUuid> unavailableTranscriptID_;
    QString unavailableMessage_;
    std::optional<QString> playbackMessage_;
    std::shared_ptr<AudioPlayer> audioPlayer_;
    std::optional<SnippetLimit> stopTimer_;
    std::shared_ptr<Cancellation> preparation_;
    std::optional<QUuid> requestID_;
    std::optional<QString> temporaryClipURL_;
    std::vector<Reset> resets_;
    QTimer ticker_;
    // Where files are decoded and streams connected; destroyed first, waiting for that work.
    QThreadPool opener_;
};

}  // namespace quorix
