/*
 * Decides from a heartbeat snapshot whether the microphone has stopped yielding content while its
 * callbacks still arrive. The caller keeps the state between calls, so an incident and a request
 * for attention are each reported once until a new session or a steady run of content clears them.
 * The later confirmation check and the restart budget work without that state.
 */
#include "supervision/mic_content_evaluation.h"

#include "core/clock.h"

#include <algorithm>

namespace quorix {

namespace {

// Time since the later of the capture start and the last saved content.
double quietSeconds(const HeartbeatSnapshot& snapshot, const QDateTime& now) {
    QDateTime reference = *snapshot.captureStarted;
    if (snapshot.mic && *snapshot.mic > reference) reference = *snapshot.mic;
    return secondsBetween(reference, now);
}

// Absent content and content exactly 60 seconds old both count as not recent.
bool recentSystemContent(const HeartbeatSnapshot& snapshot, const QDateTime& now) {
    return snapshot.systemContent && secondsBetween(*snapshot.systemContent, now) < 60;
}

}  // namespace

MicContentVerdict evaluateMicContent(MicContentMonitorState& state, const HeartbeatSnapshot& snapshot,
                                     const QDateTime& now) {
    MicContentVerdict verdict;
    if (!state.lastSession || *state.lastSession != snapshot.session) {
        state.lastSession = snapshot.session;
        state.incidentLogged = false;
        state.attentionRequested = false;
    }
    // Recovery takes a run of at least 30 seconds whose last content is at most one second old, so
    // a brief sound does not re-arm the reports.
    if (snapshot.micRunStarted && snapshot.mic && secondsBetween(*snapshot.micRunStarted, *snapshot.mic) >= 30 &&
        secondsBetween(*snapshot.mic, now) <= 1) {
        state.incidentLogged = false;
        state.attentionRequested = false;
    }
    if (!snapshot.capturing || !snapshot.captureStarted) return verdict;
    const double quiet = quietSeconds(snapshot, now);
    // Without a callback in the last 60 seconds the microphone is not delivering at all, and this
    // check gives no verdict.
    if (!snapshot.micCallback || secondsBetween(*snapshot.micCallback, now) >= 60) return verdict;
    if (quiet < 60) return verdict;

    // A failure counts only while no later write has succeeded: failure at 100 and success at 101
    // is silence, not a write failure.
    const bool failing = snapshot.micWriteFailure && secondsBetween(*snapshot.micWriteFailure, now) < 60 &&
                         (!snapshot.micWriteSuccess || *snapshot.micWriteFailure > *snapshot.micWriteSuccess);
    const MicContentIssue issue = failing ? MicContentIssue::writeFailure : MicContentIssue::silence;
    if (!state.incidentLogged) {
        verdict.incident = issue;
        state.incidentLogged = true;
    }
    // With steady callbacks and no content, the incident comes at 60 quiet seconds and attention
    // at 120. Plain silence also needs recent system content; a write failure does not.
    if (quiet >= 120 && (failing || recentSystemContent(snapshot, now)) && !state.attentionRequested) {
        verdict.attention = issue;
        state.attentionRequested = true;
    }
    return verdict;
}

// Tests a fresh snapshot against an issue found earlier, so content that arrived since then
// withdraws the request.
bool micContentAttentionConfirmed(const HeartbeatSnapshot& snapshot, MicContentIssue issue, const QDateTime& now) {
    if (!snapshot.capturing || !snapshot.captureStarted) return false;
    if (quietSeconds(snapshot, now) < 120) return false;
    return issue == MicContentIssue::writeFailure || recentSystemContent(snapshot, now);
}

bool MicMonitorRestartBudget::consume(const QDateTime& now) {
    // Old requests leave before counting. After grants at 0 and 1000 seconds, a request at 3599 is
    // refused and one at 3600 granted; refusals are not stored and do not extend the wait.
    std::erase_if(requests_, [&](const QDateTime& request) { return secondsBetween(request, now) >= 3600; });
    if (requests_.size() >= 2) return false;
    requests_.push_back(now);
    return true;
}

}  // namespace quorix
