// The speaker queries of SpeakerIDService.
#include "speakers/speaker_id_service.h"

#include "core/app_log.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <QSet>

namespace quorix {

// Keeps the meeting's own order. A generic label does not count as a speaker, so a row labelled
// "Speaker 2" without a linked speaker is returned.
std::vector<std::shared_ptr<Transcript>> SpeakerIDService::unattributedTranscripts(const Meeting& meeting) {
    std::vector<std::shared_ptr<Transcript>> result;
    for (const auto& transcript : meeting.transcripts()) {
        if (!transcript->speaker()) result.push_back(transcript);
    }
    return result;
}

// The one refused pairing is the current user's profile with system audio; the current user on the
// microphone and anyone else on either source pass.
bool SpeakerIDService::canAssign(const Speaker& speaker, bool isSystemAudio) {
    return !(isSystemAudio && speaker.isCurrentUser());
}

// A valid float vector wins over the stored bytes. An invalid one is not an error by itself: the
// bytes are tried next, and the result is empty only when they are absent or fail the same check.
std::optional<std::vector<float>> SpeakerIDService::decodeEmbedding(const std::optional<std::vector<float>>& vector,
                                                                    const std::optional<QByteArray>& data,
                                                                    int dimension) {
    if (vector && voiceprint::isValidVector(*vector, dimension)) return vector;
    if (!data) return std::nullopt;
    std::vector<float> values = voiceprint::readFloats(*data);
    if (!voiceprint::isValidVector(values, dimension)) return std::nullopt;
    return values;
}

std::expected<std::vector<std::shared_ptr<Speaker>>, StoreError> SpeakerIDService::fetchSpeakersByRecency() {
    const auto context = mainContext();
    // No context gives an empty list, not an error, so callers see it as a library without
    // speakers.
    if (!context) return std::vector<std::shared_ptr<Speaker>>{};
    FetchDescriptor<Speaker> byRecency;
    byRecency.sortBy = {Speaker::Fields::lastSeen.descending()};
    return context->fetch(byRecency);
}

// A failed fetch also comes back as an empty list. Code that would create a speaker on "not found"
// must use fetchSpeakersByRecency, which keeps the two cases apart.
std::vector<std::shared_ptr<Speaker>> SpeakerIDService::fetchAllSpeakers() {
    auto speakers = fetchSpeakersByRecency();
    if (!speakers) {
        qCCritical(AppLog::speaker(), "Failed to fetch all speakers: %s", qUtf8Printable(speakers.error().description()));
        return {};
    }
    return std::move(*speakers);
}

QStringList SpeakerIDService::unusedAttendeeNames(const Meeting& meeting) {
    QSet<QString> assigned;
    for (const auto& transcript : meeting.transcripts()) {
        if (const auto speaker = transcript->speaker()) assigned.insert(speaker->name());
    }
    QStringList unused;
    // Names are compared exactly, without folding. Attendee order and repeated names are kept.
    for (const QString& name : meeting.attendeeNames()) {
        if (!assigned.contains(name)) unused.append(name);
    }
    return unused;
}

}  // namespace quorix
