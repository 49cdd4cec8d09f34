/*
 * Builds the speaker confirmation view on the shared speaker service and supplies the factory for
 * its play buttons.
 */
#include "app/speaker_confirmation_binding.h"

#include "model/transcript.h"
#include "people/speaker_confirmation_view.h"
#include "review/audio_play_button.h"
#include "review/audio_playback_service.h"
#include "speakers/speaker_id_service.h"

namespace quorix {

QWidget* makeSpeakerConfirmationView(std::shared_ptr<Meeting> meeting, std::function<void()> onComplete) {
    return new SpeakerConfirmationView(
        std::move(meeting), std::move(onComplete), SpeakerIDService::shared(),
        [](const std::shared_ptr<Transcript>& statement, QWidget* parent) -> QWidget* {
            // The button is created under the parent the view passes in, so Qt deletes it with
            // that parent.
            return new AudioPlayButton(statement, &AudioPlaybackService::shared(), parent);
        });
}

}  // namespace quorix
