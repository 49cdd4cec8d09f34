#pragma once

#include "platform/audio/audio_player.h"
#include "platform/audio/pulse_connection.h"

#include <memory>

namespace quorix {

// Plays audio files on the sound server's default output: the file is decoded whole with
// libsndfile (channels averaged to mono), then written to one float32 mono playback stream at the
// file's rate on this output's connection. A drained stream is a finished sound; a connection or a
// stream that cannot be made is a player that cannot start. Our own process id is on every stream,
// so the system-audio capture leaves our playback out.
class PulseAudioOutput final : public AudioOutput {
public:
    // Files longer than this are refused (a statement clip is seconds, not hours).
    static constexpr double kMaximumSeconds = 3 * 60 * 60;

    explicit PulseAudioOutput(PulseLimits limits = PulseLimits{});
    ~PulseAudioOutput() override;

    std::expected<std::unique_ptr<AudioPlayer>, QString> open(const QString& path, float volume) override;

private:
    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace quorix
