/*
 * Turns one tick's readings into a single verdict through a chain of checks in which the first
 * match returns, so moving a check changes which problem is reported when several hold at once.
 * Ages are measured against the tick's own time and nothing is remembered between calls.
 */
#include "supervision/pipeline_assessment.h"

#include "core/clock.h"

namespace quorix {

QString pipelineAssessmentName(PipelineAssessment assessment) {
    switch (assessment) {
    case PipelineAssessment::healthy: return QStringLiteral("healthy");
    case PipelineAssessment::indeterminate: return QStringLiteral("indeterminate");
    case PipelineAssessment::breakerOpen: return QStringLiteral("breakerOpen");
    case PipelineAssessment::stalledTranscription: return QStringLiteral("stalledTranscription");
    case PipelineAssessment::micSilent: return QStringLiteral("micSilent");
    case PipelineAssessment::systemSilent: return QStringLiteral("systemSilent");
    }
    return {};
}

namespace {

bool within(const std::optional<QDateTime>& then, const QDateTime& now, double seconds) {
    return then && secondsBetween(*then, now) < seconds;
}

}  // namespace

PipelineAssessment assessPipeline(const PipelineReadings& r) {
    if (r.isPaused || !r.isRecording) return PipelineAssessment::indeterminate;

    // With neither time known, the reference stays at now and its age is 0, so the microphone is
    // not called silent. Taking the later time gives a restart its full 60 s: content from 300 s
    // ago and a start 20 s ago give an age of 20.
    QDateTime micReference = r.now;
    if (r.micContent && r.captureStartedAt) {
        micReference = std::max(*r.micContent, *r.captureStartedAt);
    } else if (r.micContent) {
        micReference = *r.micContent;
    } else if (r.captureStartedAt) {
        micReference = *r.captureStartedAt;
    }
    if (secondsBetween(micReference, r.now) >= 60) return PipelineAssessment::micSilent;

    if (within(r.captureStartedAt, r.now, 60)) return PipelineAssessment::indeterminate;
    if (within(r.lastWakeAt, r.now, 60)) return PipelineAssessment::indeterminate;
    if (r.isTranscriptionUnavailable) return PipelineAssessment::breakerOpen;
    // A buffer time that was never set counts as not recent.
    if (!r.hasSystemAudioError && r.otherOutputSinceLastSystemBuffer && !within(r.systemBuffer, r.now, 60)) {
        return PipelineAssessment::systemSilent;
    }
    if (!r.isVoiceDetectionReady) return PipelineAssessment::indeterminate;
    // The same holds here when no inference has succeeded yet.
    if (r.speechSecondsSinceLastInference >= 180 && !within(r.lastInferenceSuccessAt, r.now, 600)) {
        return PipelineAssessment::stalledTranscription;
    }
    return PipelineAssessment::healthy;
}

}  // namespace quorix
