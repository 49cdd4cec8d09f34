#pragma once

#include "speakers/voice_vectors.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorix {

class Speaker;
class Transcript;

// The voice-print decision for one embedding.
struct SpeakerMatchResult {
    // The automatic match: the caller may attribute the speech to it without asking.
    std::shared_ptr<Speaker> matched;
    // The one speaker to propose; set exactly when questionCandidates holds one speaker.
    std::shared_ptr<Speaker> suggested;
    // Speakers to ask about, best first (0 to 2); empty when matched is set.
    std::vector<std::shared_ptr<Speaker>> questionCandidates;
    // The best eligible candidate and its score, whatever was decided.
    std::shared_ptr<Speaker> bestCandidate;
    std::optional<voiceprint::VoiceProfileScore> bestProfileScore;
    // Eligible candidates that passed the automatic-match thresholds.
    int qualifierCount = 0;
    // The duration given to the decision, unchanged.
    double cleanSpeechDuration = 0;
};

// A decision with what led to it (the ranking's leader and second), for its log line.
struct VoiceDecision {
    SpeakerMatchResult result;
    std::shared_ptr<Speaker> leader;
    std::shared_ptr<Speaker> second;
    float secondScore = 0;
    bool ownerVeto = false;
    bool autoClearWin = false;
};

// Thresholds of the decision (scores compared as 32-bit floats).
namespace voiceprint {
inline constexpr float kQualifyingSimilarity = 0.7f;
inline constexpr int kMinimumSamples = 2;
inline constexpr double kMinimumCleanSpeech = 2.0;
inline constexpr float kClearWinMargin = 0.1f;
inline constexpr float kOwnerVetoMargin = 0.1f;
inline constexpr float kQuestionSimilarity = 0.6f;
}  // namespace voiceprint

// Decides who spoke `embedding` among `library`, in the library's order for equal scores. Only the
// source "systemAudio" brings the owner rules: the user's own speaker is never chosen, and a user
// within 0.1 of the best blocks the automatic match. Pure: reads the speakers' samples and flags.
VoiceDecision decideVoice(std::span<const std::shared_ptr<Speaker>> library, std::span<const float> embedding,
                          const QString& source, double cleanSpeechDuration);

// The decision's log line ("VoicePrint decision ..."), names private.
QString voiceDecisionLogLine(const VoiceDecision& decision, const QString& source);

// Writes a decision onto a statement without speaker: its score is cleared; a match gives it the
// speaker (label, no suggestion, the speaker's lastSeen `now`), otherwise the suggestion becomes
// the suggested speaker or none. True when it was matched.
bool applyVoiceDecision(Transcript& transcript, const SpeakerMatchResult& decision, const QDateTime& now);

// The statement's end minus its start in seconds; 0 when negative or not a number.
double statementDuration(const Transcript& transcript);

// "VoicePrint feedback outcome=accepted|corrected ..." when a speaker had been suggested.
void logFeedback(const std::optional<QUuid>& suggestedID, const Speaker& confirmed, double duration);

}  // namespace quorix
