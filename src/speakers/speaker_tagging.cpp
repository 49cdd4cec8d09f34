// Manual tagging, speaker creation and confirmation of SpeakerIDService.
#include "speakers/speaker_id_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "meetings/meeting_store_access.h"
#include "meetings/meeting_titles.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "speakers/speaker_names.h"

namespace quorix {
namespace {

const QString kOwnProfileOnSystemAudio =
    QStringLiteral("System audio comes from another device. Choose someone other than your profile.");

bool isSystemAudio(const Transcript& transcript) {
    return transcript.audioSource() == AudioSource::systemAudio;
}

// Link, label and suggestion change together, so a named statement keeps no open suggestion. This
// overwrites the old label and suggestion: callers that still need them must read them first.
void giveStatement(Transcript& transcript, const std::shared_ptr<Speaker>& speaker) {
    transcript.setSpeaker(speaker);
    transcript.setSpeakerLabel(speaker->name());
    transcript.setSuggestedSpeakerID(std::nullopt);
}

}  // namespace

// The name must already be trimmed, since speakerNamed compares it as given. Speakers come most
// recently seen first, so of two with equal names the one seen last is found. A null speaker with
// failed unset means that nobody has this name.
SpeakerIDService::SpeakerLookup SpeakerIDService::lookUpSpeaker(const QString& trimmedName) {
    auto speakers = fetchSpeakersByRecency();
    if (!speakers) {
        // Treating a failed fetch as an empty library would create a second speaker of the
        // same name and split the person's statements between the two.
        const QString description = speakers.error().description();
        setErrorMessage(QStringLiteral("Failed to load speakers: ") + description);
        qCCritical(AppLog::speaker(), "Failed to load speakers: %s", qUtf8Printable(description));
        return {nullptr, true};
    }
    return {speakerNamed(*speakers, trimmedName), false};
}

// Gives one statement to the named speaker, then spreads the name to other statements of the same
// meeting, by shared label or by voice. The speaker is found or created before the spreading, and
// the final save covers the statement and its followers together.
void SpeakerIDService::tagSpeaker(const QString& name, const std::optional<std::vector<float>>& embedding,
                                  const QUuid& transcriptID, const std::optional<QString>& label,
                                  std::optional<double> duration) {
    const auto context = mainContext();
    if (!context) return;
    FetchDescriptor<Transcript> byID(Transcript::Fields::id == transcriptID);
    byID.fetchLimit = 1;
    const auto rows = context->fetch(byID);
    if (!rows) {
        const QString description = rows.error().description();
        setErrorMessage(QStringLiteral("Failed to load transcript for speaker tag: ") + description);
        qCCritical(AppLog::speaker(), "Failed to fetch transcript: %s", qUtf8Printable(description));
        return;
    }
    if (rows->empty()) return;
    const std::shared_ptr<Transcript> transcript = rows->front();

    // These values are taken before giveStatement runs. Once the statement is renamed from
    // "Speaker 2" to "Anna", its own label could no longer find the other "Speaker 2" rows, and
    // the earlier suggestion needed by logFeedback would be gone.
    const QString priorLabel = label.value_or(transcript->speakerLabel());
    const std::optional<QUuid> previousSuggestion = transcript->suggestedSpeakerID();
    const double resolvedDuration = duration.value_or(statementDuration(*transcript));
    const std::optional<QByteArray> ownBytes = transcript->speakerEmbeddingData();
    // Only a generic label may spread by label: a row labelled "Anna" does not pull others along.
    // The statement must also have valid stored bytes, because the label rule compares them.
    const bool labelRuleApplies = isGenericSpeakerLabel(priorLabel) && decodeEmbedding(std::nullopt, ownBytes);
    // The caller's embedding is preferred as the voice sample, with the statement's stored one as
    // fallback. The label rule above looks at the stored bytes alone.
    const std::optional<std::vector<float>> sample = decodeEmbedding(embedding, ownBytes);

    const SpeakerLookup found = lookUpSpeaker(trimmedSpeakerName(name));
    if (found.failed) return;
    std::shared_ptr<Speaker> tagged;
    if (found.speaker) {
        // Checked before anything is written, so a refused tag leaves the statement, the speaker
        // and the other rows as they were.
        if (!canAssign(*found.speaker, isSystemAudio(*transcript))) {
            setErrorMessage(kOwnProfileOnSystemAudio);
            return;
        }
        tagged = found.speaker;
        giveStatement(*transcript, tagged);
        tagged->setLastSeen(Clock::shared()->now());
        if (sample) addEmbedding(*sample, tagged, resolvedDuration);
    } else {
        // The statement is passed along so that the new speaker receives it and its label there.
        // That call also does its own save, before the name spreads to other rows.
        const SpeakerLookup created = findOrCreateSpeaker(name, sample, resolvedDuration, transcript);
        if (created.failed) return;
        tagged = created.speaker;
    }

    const std::shared_ptr<Meeting> meeting = transcript->meeting();
    // No speaker comes back when the creation could not be saved, so there is nobody to spread or
    // to log feedback for.
    if (meeting && tagged) {
        int labelRows = 0;
        int voiceprintRows = 0;
        for (const auto& other : meeting->transcripts()) {
            if (other->id() == transcriptID) continue;
            // A label alone proves little, as labels of one diarization mean nothing in another.
            // The row must also be from the same side of the audio and hold identical voiceprint
            // bytes. This rule does not look at the row's current speaker, which is replaced.
            if (labelRuleApplies && isSystemAudio(*other) == isSystemAudio(*transcript) &&
                other->speakerLabel() == priorLabel && other->speakerEmbeddingData() == ownBytes) {
                giveStatement(*other, tagged);
                ++labelRows;
                continue;
            }
            const std::optional<QByteArray> otherBytes = other->speakerEmbeddingData();
            // The voice rule, unlike the label rule, leaves rows alone that already have a
            // speaker.
            if (other->speaker() || !otherBytes) continue;
            const std::vector<float> values = voiceprint::readFloats(*otherBytes);
            const SpeakerMatchResult decision = decide(values, rawValue(other->audioSource()), statementDuration(*other));
            // Only a full match with the tagged speaker counts. A match with someone else, or a
            // mere suggestion, is not written to the row.
            if (decision.matched && decision.matched->id() == tagged->id()) {
                giveStatement(*other, tagged);
                ++voiceprintRows;
            }
        }
        // Done after the spreading, when the statements already carry their speakers. A title that
        // is not generic is kept.
        if (isGenericMeetingTitle(meeting->title())) autoTitleConversation(*meeting);
        qCInfo(AppLog::speaker(), "Manual tag propagated labelRows=%d voiceprintRows=%d", labelRows, voiceprintRows);
        logFeedback(previousSuggestion, *tagged, resolvedDuration);
    }

    if (auto saved = context->save(); !saved) {
        const QString description = saved.error().description();
        setErrorMessage(QStringLiteral("Failed to save speaker tag: ") + description);
        qCCritical(AppLog::speaker(), "Save failed in tagSpeaker: %s", qUtf8Printable(description));
    } else {
        // An empty message stands for success and clears what an earlier failure left behind.
        setErrorMessage(QString());
    }
    startBackfill();
}

// Drops the failed flag, so null covers a failed lookup as well as a failed save or a refused
// confirmation.
std::shared_ptr<Speaker> SpeakerIDService::createSpeaker(const QString& name,
                                                         const std::optional<std::vector<float>>& embedding,
                                                         std::optional<double> duration,
                                                         const std::shared_ptr<Transcript>& transcript) {
    return findOrCreateSpeaker(name, embedding, duration, transcript).speaker;
}

// Reuses a speaker of the same name before creating one, which keeps names unique under folding.
// With a statement, an existing speaker goes through confirmSpeaker; without one, at most a voice
// sample is added.
SpeakerIDService::SpeakerLookup SpeakerIDService::findOrCreateSpeaker(
    const QString& name, const std::optional<std::vector<float>>& embedding, std::optional<double> duration,
    const std::shared_ptr<Transcript>& transcript) {
    const auto context = mainContext();
    if (!context) return {};
    const QString trimmed = trimmedSpeakerName(name);
    const SpeakerLookup found = lookUpSpeaker(trimmed);
    if (found.failed) return found;
    if (found.speaker) {
        if (transcript) {
            confirmSpeaker(transcript, found.speaker);
            // confirmSpeaker returns nothing, so its message is the result: each path through it
            // sets or clears the message. A message from an earlier action therefore cannot turn a
            // success into null here.
            return {errorMessage_.isEmpty() ? found.speaker : nullptr, false};
        }
        if (embedding) addEmbedding(*embedding, found.speaker, duration.value_or(0.0));
        return found;
    }

    const std::shared_ptr<Speaker> speaker = Speaker::create(trimmed, false);
    context->insert(speaker);
    if (transcript) giveStatement(*transcript, speaker);
    const auto vector = decodeEmbedding(embedding, transcript ? transcript->speakerEmbeddingData() : std::nullopt);
    // The given duration comes first, then the statement's own length: a statement of 4.5 s
    // without a given duration counts as 4.5. With neither, the duration stays unknown and no
    // sample is stored.
    const std::optional<double> sampleDuration =
        duration ? duration : (transcript ? std::optional<double>(statementDuration(*transcript)) : std::nullopt);
    // Speech that is too short only costs the sample; the speaker is still created, with no voice
    // profile yet.
    if (vector && sampleDuration && *sampleDuration >= voiceprint::kMinimumCleanSpeech) {
        appendSample(*vector, *speaker);
    }
    if (auto saved = context->save(); !saved) {
        const QString description = saved.error().description();
        setErrorMessage(QStringLiteral("Failed to create speaker: ") + description);
        qCCritical(AppLog::speaker(), "Failed to create speaker: %s", qUtf8Printable(description));
        return {};
    }
    // Reached only after a successful save, so a speaker that could not be stored does not enter
    // the cache.
    putInCache(speaker);
    recountCache();
    qCInfo(AppLog::speaker(), "Created speaker profile (samples=%lld)", static_cast<long long>(speaker->sampleCount()));
    return {speaker, false};
}

// Links the statement to the speaker, learns from its stored voiceprint and saves. The result is
// reported through the error message alone, which findOrCreateSpeaker relies on.
void SpeakerIDService::confirmSpeaker(const std::shared_ptr<Transcript>& transcript,
                                      const std::shared_ptr<Speaker>& speaker) {
    if (!canAssign(*speaker, isSystemAudio(*transcript))) {
        setErrorMessage(kOwnProfileOnSystemAudio);
        return;
    }
    // Must be read before giveStatement clears it; otherwise logFeedback would have nothing to
    // compare and would log nothing.
    const std::optional<QUuid> previousSuggestion = transcript->suggestedSpeakerID();
    giveStatement(*transcript, speaker);
    speaker->setLastSeen(Clock::shared()->now());
    const double duration = statementDuration(*transcript);
    if (const auto stored = decodeEmbedding(std::nullopt, transcript->speakerEmbeddingData())) {
        addEmbedding(*stored, speaker, duration);
    }
    logFeedback(previousSuggestion, *speaker, duration);
    const auto context = mainContext();
    // Without a context there is nothing to save, and the confirmation counts as successful.
    if (!context) {
        setErrorMessage(QString());
    } else if (auto saved = context->save(); !saved) {
        const StoreError& error = saved.error();
        setErrorMessage(QStringLiteral("Failed to save speaker confirmation: ") + error.description());
        qCCritical(AppLog::speaker(), "Save failed in confirmSpeaker: %s", qUtf8Printable(error.description()));
        reportError(reportableStoreError(error), QStringLiteral("speaker.save"),
                    QVariantMap{{QStringLiteral("phase"), QStringLiteral("confirmSpeaker")}});
    } else {
        setErrorMessage(QString());
    }
    // Also runs after a failed save, because the speaker object in memory has already changed. A
    // refused speaker returns earlier and does not get here.
    putInCache(speaker);
    recountCache();
    qCInfo(AppLog::speaker(), "Confirmed speaker for transcript (samples=%lld)",
           static_cast<long long>(speaker->sampleCount()));
}

}  // namespace quorix
