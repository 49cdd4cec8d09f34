// Statement resolution and suggestions of SpeakerIDService.
#include "speakers/speaker_id_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"

namespace quorix {
namespace {

QString decisionSource(const Transcript& transcript) {
    return rawValue(transcript.audioSource());
}

}  // namespace

// Fills in statements that have no speaker but carry a valid stored voiceprint; existing
// attributions are never replaced. The returned count covers matches only and is the same when the
// save fails, which is just logged.
int SpeakerIDService::resolveTranscriptSpeakers(Meeting& meeting) {
    const auto context = mainContext();
    if (!context) return 0;
    int attributed = 0;
    bool decided = false;
    for (const auto& transcript : meeting.transcripts()) {
        if (transcript->speaker()) continue;
        const auto data = transcript->speakerEmbeddingData();
        if (!data) continue;
        const std::vector<float> values = voiceprint::readFloats(*data);
        if (!voiceprint::isValidVector(values)) continue;
        const SpeakerMatchResult decision = decide(values, decisionSource(*transcript), statementDuration(*transcript));
        // Tracked apart from the count because a decision without a match still writes to the
        // statement: it sets or clears the suggestion and clears the match score. With three
        // decisions and no match the result is 0, yet the changes must be saved.
        decided = true;
        if (applyVoiceDecision(*transcript, decision, Clock::shared()->now())) ++attributed;
    }
    if (decided) {
        if (auto saved = context->save(); !saved) {
            qCCritical(AppLog::speaker(), "Save failed in resolveTranscriptSpeakers: %s",
                       qUtf8Printable(saved.error().description()));
        }
    }
    return attributed;
}

// Runs the same decision as resolveTranscriptSpeakers but returns its question candidates without
// applying it to the statement. A statement without a usable voiceprint has no suggestions.
std::vector<std::shared_ptr<Speaker>> SpeakerIDService::suggestions(const Transcript& transcript) {
    const auto vector = decodeEmbedding(std::nullopt, transcript.speakerEmbeddingData());
    if (!vector) return {};
    return decide(*vector, decisionSource(transcript), statementDuration(transcript)).questionCandidates;
}

}  // namespace quorix
