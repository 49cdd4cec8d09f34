/*
 * Fills the environment with the application's shared services, so the review pages reach them
 * through one value. Some are stored as plain pointers that the environment does not own; others
 * are wrapped in functions that look up their service when called.
 */
#include "review/review_environment.h"

#include "core/app_paths.h"
#include "intelligence/summarization_service.h"
#include "meetings/meeting_consolidation_service.h"
#include "meetings/meeting_detection_service.h"
#include "platform/contacts/contacts_service.h"
#include "review/audio_playback_service.h"
#include "speakers/diarization_service.h"
#include "speakers/speaker_id_service.h"
#include "speakers/statement_clip.h"
#include "speech/transcript_disk_service.h"
#include "model/meeting.h"

namespace quorix {

ReviewEnvironment ReviewEnvironment::shared(std::shared_ptr<ModelContext> context) {
    ReviewEnvironment environment;
    environment.context = context;
    environment.summaries = &SummarizationService::shared();
    environment.speakers = &SpeakerIDService::shared();
    environment.playback = &AudioPlaybackService::shared();
    environment.contacts = &ContactsService::shared();
    environment.consolidation = MeetingConsolidationService::shared();
    // Holds its own reference to the context, so the context lives as long as any copy of this
    // function. Without a context there is no name.
    environment.currentUserName = [context]() -> std::optional<QString> {
        return context ? SummarizationService::currentUserSpeakerName(*context) : std::nullopt;
    };
    environment.endIfRecording = [](const QUuid& meetingID) {
        MeetingDetectionService* detection = MeetingDetectionService::shared();
        // Compares ids, so nothing happens when no meeting is current or when a different one is.
        if (const auto current = detection->currentMeeting(); current && current->id() == meetingID) {
            detection->endMeeting();
        }
    };
    environment.transcriptDocument = [](const Meeting& meeting) { return TranscriptDiskService::shared().markdown(meeting); };
    environment.statementClip = [](bool isSystemAudio, QDateTime start, QDateTime end, QString folder) {
        // The qualifier is needed: inside this member function the bare name would find the
        // struct's own statementClip field and not the free function.
        return quorix::statementClip(isSystemAudio, std::move(start), std::move(end), std::move(folder));
    };
    environment.extractEmbedding = [](std::vector<float> samples) {
        return DiarizationService::shared().extractEmbedding(std::move(samples));
    };
    // The dates field is left at its default.
    environment.audioDirectory = AppPaths::audioDirectory();
    return environment;
}

}  // namespace quorix
