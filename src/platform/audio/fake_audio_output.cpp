/*
 * Records every path it is asked to open and gives the caller sole ownership of the new player,
 * keeping only a QPointer that turns null once that player is destroyed. Scripted refusals are
 * used up by the call they affect.
 */
#include "platform/audio/fake_audio_output.h"

namespace quorix {

std::expected<std::unique_ptr<AudioPlayer>, QString> FakeAudioOutput::open(const QString& path, float volume) {
    // The path is kept even when the open fails, while a failed open leaves the last volume and a
    // pending start refusal as they were.
    openedPaths_ << path;
    if (openFailure_) {
        QString message = *std::exchange(openFailure_, std::nullopt);
        return std::unexpected(message);
    }
    lastVolume_ = volume;
    auto player = std::make_unique<Player>(path, std::exchange(refuseStart_, false));
    players_.emplace_back(player.get());
    return std::unique_ptr<AudioPlayer>(std::move(player));
}

std::vector<FakeAudioOutput::Player*> FakeAudioOutput::playingPlayers() const {
    std::vector<Player*> playing;
    for (const auto& player : players_) {
        if (player && player->isPlaying()) playing.push_back(player.data());
    }
    return playing;
}

bool FakeAudioOutput::finish(bool successfully) {
    const auto playing = playingPlayers();
    if (playing.empty()) return false;
    playing.back()->finishNow(successfully);
    return true;
}

bool FakeAudioOutput::Player::play() {
    if (refuseStart_) return false;
    playing_ = true;
    return true;
}

void FakeAudioOutput::Player::finishNow(bool successfully) {
    playing_ = false;
    emit finished(successfully);
}

}  // namespace quorix
