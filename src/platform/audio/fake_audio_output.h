#pragma once

#include "platform/audio/audio_player.h"

#include <QPointer>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorix {

// A scriptable audio output for tests: records what was opened, refuses to open or to start when
// told, and lets the test end a sound (finish()).
class FakeAudioOutput final : public AudioOutput {
public:
    class Player;

    std::expected<std::unique_ptr<AudioPlayer>, QString> open(const QString& path, float volume) override;

    // Script.
    void failNextOpen(QString message) { openFailure_ = std::move(message); }
    void refuseNextStart() { refuseStart_ = true; }

    // Observe and drive.
    const QStringList& openedPaths() const { return openedPaths_; }
    std::optional<float> lastVolume() const { return lastVolume_; }
    // The players that are playing now (started and neither stopped nor finished).
    std::vector<Player*> playingPlayers() const;
    // Ends the newest playing player as the server would at the end of the sound.
    bool finish(bool successfully = true);

private:
    std::optional<QString> openFailure_;
    bool refuseStart_ = false;
    QStringList openedPaths_;
    std::optional<float> lastVolume_;
    std::vector<QPointer<Player>> players_;
};

class FakeAudioOutput::Player final : public AudioPlayer {
public:
    Player(QString path, bool refuseStart) : path_(std::move(path)), refuseStart_(refuseStart) {}
    bool play() override;
    void stop() override { playing_ = false; }

    const QString& path() const { return path_; }
    bool isPlaying() const { return playing_; }
    // Emits finished() as the server would at the end of the sound.
    void finishNow(bool successfully);

private:
    QString path_;
    bool refuseStart_ = false;
    bool playing_ = false;
};

}  // namespace quorix
