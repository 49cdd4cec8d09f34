/*
 * Decides whose voice a statement carries, from the profile scores of a speaker library, and
 * writes the outcome to the statement. decideVoice only computes: its result is either a match,
 * one or two speakers to ask about, or neither. applyVoiceDecision then changes the statement,
 * while the log functions report the decision and how the user later answered a suggestion. Saving
 * is left to the caller.
 */
#include "speakers/voice_match.h"

#include "core/app_log.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorix {
namespace {

using voiceprint::VoiceProfileScore;

struct ScoredCandidate {
    std::shared_ptr<Speaker> speaker;
    VoiceProfileScore score;
};

// Both scores must exceed the threshold strictly; a score equal to it fails, and a strong centroid
// cannot make up for weak support.
bool bothAbove(const VoiceProfileScore& score, float threshold) {
    return score.centroidScore > threshold && score.supportScore > threshold;
}

bool isSameSpeaker(const std::shared_ptr<Speaker>& a, const std::shared_ptr<Speaker>& b) {
    return a && b && a->id() == b->id();
}

QString formatted(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

}  // namespace

VoiceDecision decideVoice(std::span<const std::shared_ptr<Speaker>> library, std::span<const float> embedding,
                          const QString& source, double cleanSpeechDuration) {
    const bool systemAudio = source == QStringLiteral("systemAudio");
    std::vector<ScoredCandidate> ranking;
    for (const auto& speaker : library) {
        // Speakers for whom no score can be computed drop out here and play no part in margins or
        // vetoes.
        if (auto score = voiceprint::profileScore(embedding, speaker->embeddings())) {
            ranking.push_back({speaker, *score});
        }
    }
    // Stable, so speakers with equal scores keep their library order and the decision is
    // repeatable for the same input.
    std::stable_sort(ranking.begin(), ranking.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) {
        return a.score.score() > b.score.score();
    });

    // On system audio the current user cannot be chosen but stays in the full ranking, where the
    // score still counts against others. These pointers refer into that ranking, which must not
    // grow or be reordered from here on.
    std::vector<const ScoredCandidate*> eligible;
    for (const auto& candidate : ranking) {
        if (!(systemAudio && candidate.speaker->isCurrentUser())) eligible.push_back(&candidate);
    }
    const ScoredCandidate* best = eligible.empty() ? nullptr : eligible[0];
    const ScoredCandidate* runnerUp = eligible.size() < 2 ? nullptr : eligible[1];
    const ScoredCandidate* leader = ranking.empty() ? nullptr : &ranking[0];
    const ScoredCandidate* second = ranking.size() < 2 ? nullptr : &ranking[1];

    std::vector<const ScoredCandidate*> qualifiers;
    // A duration that is not a number fails the comparison.
    if (cleanSpeechDuration >= voiceprint::kMinimumCleanSpeech) {
        // A qualifier could be matched without asking: enough clean speech, both scores above the
        // stricter test and enough samples in the profile. Too little speech leaves the list
        // empty, though questions remain possible.
        for (const ScoredCandidate* candidate : eligible) {
            if (bothAbove(candidate->score, voiceprint::kQualifyingSimilarity) &&
                candidate->score.sampleCount >= voiceprint::kMinimumSamples) {
                qualifiers.push_back(candidate);
            }
        }
    }

    float marginLeader = 0;
    if (leader) {
        // A lone leader has nobody to beat, so its margin is infinite. With scores of 0.80 and
        // 0.70 the margin is 0.10.
        marginLeader = second ? leader->score.score() - second->score.score() : std::numeric_limits<float>::infinity();
    }

    VoiceDecision decision;
    if (systemAudio && best) {
        const auto owner = std::ranges::find_if(ranking, [](const auto& c) { return c.speaker->isCurrentUser(); });
        if (owner != ranking.end()) {
            // The owner's voice may leak into system audio, so a best candidate who is not ahead
            // of the owner by more than the margin is vetoed. With best 0.82 and owner 0.80 the
            // difference is 0.02; a higher owner score makes it negative.
            decision.ownerVeto = best->score.score() - owner->score.score() <= voiceprint::kOwnerVetoMargin;
        }
    }
    // The best eligible speaker must also lead the full ranking. If the excluded current user
    // leads on system audio, there is no clear win, however far ahead of the other eligible
    // speakers the best one is.
    decision.autoClearWin = best && leader && isSameSpeaker(best->speaker, leader->speaker) &&
                            marginLeader >= voiceprint::kClearWinMargin && !decision.ownerVeto;

    SpeakerMatchResult& result = decision.result;
    // A second qualifier prevents the match even with a clear win, and the decision falls through
    // to the question branch.
    if (qualifiers.size() == 1 && decision.autoClearWin && isSameSpeaker(qualifiers[0]->speaker, best->speaker)) {
        result.matched = best->speaker;
    } else if (best && bothAbove(best->score, voiceprint::kQuestionSimilarity)) {
        // The lead is measured among eligible speakers only, unlike the margin above. A clear lead
        // asks about one speaker, a close race about two. In a close race whose runner-up is below
        // the question threshold, nobody is asked about.
        const float lead = runnerUp ? best->score.score() - runnerUp->score.score()
                                    : std::numeric_limits<float>::infinity();
        const bool clearLead = lead >= voiceprint::kClearWinMargin;
        const bool runnerUpAsked = runnerUp && bothAbove(runnerUp->score, voiceprint::kQuestionSimilarity);
        if (clearLead) {
            result.questionCandidates = {best->speaker};
        } else if (runnerUpAsked) {
            result.questionCandidates = {best->speaker, runnerUp->speaker};
        }
    }
    // Only a single candidate becomes a suggestion; with two the choice stays open. A match leaves
    // both fields empty.
    if (result.questionCandidates.size() == 1) result.suggested = result.questionCandidates[0];
    // Recorded even when nobody matched, so that the log line can show how close the best speaker
    // came.
    if (best) {
        result.bestCandidate = best->speaker;
        result.bestProfileScore = best->score;
    }
    result.qualifierCount = static_cast<int>(qualifiers.size());
    result.cleanSpeechDuration = cleanSpeechDuration;
    if (leader) decision.leader = leader->speaker;
    if (second) {
        decision.second = second->speaker;
        decision.secondScore = second->score.score();
    }
    return decision;
}

QString voiceDecisionLogLine(const VoiceDecision& decision, const QString& source) {
    const SpeakerMatchResult& result = decision.result;
    const QString duration = formatted(result.cleanSpeechDuration, 2);
    if (!result.bestCandidate || !result.bestProfileScore) {
        return QStringLiteral("VoicePrint decision no-profile qualifiers=0 duration=%1s source=%2").arg(duration, source);
    }
    const VoiceProfileScore& score = *result.bestProfileScore;
    const auto privateName = [](const std::shared_ptr<Speaker>& speaker) {
        return speaker ? AppLog::privateValue(speaker->name()) : QStringLiteral("none");
    };
    // The first call fills %1 to %9 at once, the count then takes %10 and the last call %11 and
    // %12, so the calls must keep this order. The marginLeader field holds the leader's name, not
    // the margin.
    return QStringLiteral(
               "VoicePrint decision best=%1 centroid=%2 support=%3 score=%4 marginLeader=%5 runner=%6 "
               "runnerScore=%7 ownerVeto=%8 autoClearWin=%9 qualifiers=%10 duration=%11s source=%12")
        .arg(privateName(result.bestCandidate), formatted(score.centroidScore, 3), formatted(score.supportScore, 3),
             formatted(score.score(), 3), privateName(decision.leader), privateName(decision.second),
             formatted(decision.second ? decision.secondScore : 0.0f, 3),
             decision.ownerVeto ? QStringLiteral("true") : QStringLiteral("false"),
             decision.autoClearWin ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(result.qualifierCount)
        .arg(duration, source);
}

// Returns true only for a match. Otherwise the speaker and label stay as they are, and the
// suggestion is replaced or, when there is none, cleared, so an outdated one does not survive a
// new decision.
bool applyVoiceDecision(Transcript& transcript, const SpeakerMatchResult& decision, const QDateTime& now) {
    transcript.setMatchScore(std::nullopt);
    if (decision.matched) {
        transcript.setSpeaker(decision.matched);
        transcript.setSpeakerLabel(decision.matched->name());
        transcript.setSuggestedSpeakerID(std::nullopt);
        decision.matched->setLastSeen(now);
        return true;
    }
    transcript.setSuggestedSpeakerID(decision.suggested ? std::optional<QUuid>(decision.suggested->id()) : std::nullopt);
    return false;
}

double statementDuration(const Transcript& transcript) {
    const double seconds = static_cast<double>(transcript.startTime().msecsTo(transcript.endTime())) / 1000.0;
    // An end before the start counts as 0 s, so such a statement cannot pass as negative speech;
    // 4,500 ms give 4.5.
    return std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
}

// The suggestion must be the one held before the statement was given to the speaker. Without one
// there was nothing to accept or correct, and nothing is logged.
void logFeedback(const std::optional<QUuid>& suggestedID, const Speaker& confirmed, double duration) {
    if (!suggestedID) return;
    const char* outcome = *suggestedID == confirmed.id() ? "accepted" : "corrected";
    qCInfo(AppLog::speaker(), "VoicePrint feedback outcome=%s samples=%lld duration=%ss", outcome,
           static_cast<long long>(confirmed.sampleCount()), qUtf8Printable(formatted(duration, 2)));
}

}  // namespace quorix
