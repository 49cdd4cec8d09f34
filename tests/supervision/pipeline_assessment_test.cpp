/*
 * Checks how a set of pipeline readings is reduced to a single assessment. Rules are tried in a
 * fixed order and the first match decides, so a paused pipeline or a fresh start hides problems
 * that would otherwise be reported. Each case takes a healthy set of readings, changes a few
 * fields and compares the outcome. The assessment depends on the readings alone, including the
 * current time, so no clock or waiting is involved.
 */
#include "supervision/pipeline_assessment.h"

#include "core/reference_date.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

const QDateTime kNow = fromReferenceSeconds(800'000'000);
// Larger arguments lie further in the past, so the ages in the case names can be read straight
// from the calls.
QDateTime ago(double seconds) { return kNow.addMSecs(static_cast<qint64>(-seconds * 1000)); }

// A recording pipeline that is healthy: fresh content, started long ago, models ready.
PipelineReadings healthyPipeline() {
    PipelineReadings r;
    r.now = kNow;
    r.isRecording = true;
    r.micContent = ago(1);
    r.systemBuffer = ago(1);
    // An hour ago is far outside the 60-second grace after a start, so the grace does not mask
    // what a case changes.
    r.captureStartedAt = ago(3600);
    r.isVoiceDetectionReady = true;
    return r;
}

TEST(PipelineAssessment, FirstMatchingRuleDecides) {
    struct Case {
        const char* name;
        // Changes the healthy readings in place. A field that a row leaves alone cannot be the
        // cause of its outcome.
        std::function<void(PipelineReadings&)> change;
        PipelineAssessment expected;
    };
    // Where rows combine problems, they pin the order: paused wins over a silent microphone and an
    // open breaker, and the microphone wins over the breaker. Rows at 59 and 60 s, 179 and 180 s,
    // and 599 and 600 s show that a limit counts as reached at its exact value. A stall needs both
    // 180 s of waiting speech and no success within 600 s; having no success at all also
    // qualifies.
    const Case cases[] = {
        {"all well", [](PipelineReadings&) {}, PipelineAssessment::healthy},
        {"paused, whatever else holds",
         [](PipelineReadings& r) { r.isPaused = true; r.micContent = ago(600); r.isTranscriptionUnavailable = true; },
         PipelineAssessment::indeterminate},
        {"capture not recording", [](PipelineReadings& r) { r.isRecording = false; r.micContent.reset(); },
         PipelineAssessment::indeterminate},
        {"40 s after start without content: grace",
         [](PipelineReadings& r) { r.captureStartedAt = ago(40); r.micContent.reset(); },
         PipelineAssessment::indeterminate},
        {"60 s after start without content",
         [](PipelineReadings& r) { r.captureStartedAt = ago(60); r.micContent.reset(); },
         PipelineAssessment::micSilent},
        {"content 59 s ago", [](PipelineReadings& r) { r.micContent = ago(59); }, PipelineAssessment::healthy},
        {"content 60 s ago", [](PipelineReadings& r) { r.micContent = ago(60); }, PipelineAssessment::micSilent},
        {"neither content nor a start: reference is now",
         [](PipelineReadings& r) { r.micContent.reset(); r.captureStartedAt.reset(); }, PipelineAssessment::healthy},
        {"old content but a restart 30 s ago",
         [](PipelineReadings& r) { r.micContent = ago(600); r.captureStartedAt = ago(30); },
         PipelineAssessment::indeterminate},
        {"wake 30 s ago with content flowing", [](PipelineReadings& r) { r.lastWakeAt = ago(30); },
         PipelineAssessment::indeterminate},
        {"wake 60 s ago", [](PipelineReadings& r) { r.lastWakeAt = ago(60); }, PipelineAssessment::healthy},
        {"breaker open", [](PipelineReadings& r) { r.isTranscriptionUnavailable = true; },
         PipelineAssessment::breakerOpen},
        {"breaker open and microphone silent: the microphone first",
         [](PipelineReadings& r) { r.isTranscriptionUnavailable = true; r.micContent = ago(120); },
         PipelineAssessment::micSilent},
        {"others play, no system buffer for 60 s",
         [](PipelineReadings& r) { r.otherOutputSinceLastSystemBuffer = true; r.systemBuffer = ago(60); },
         PipelineAssessment::systemSilent},
        {"others play, never a system buffer",
         [](PipelineReadings& r) { r.otherOutputSinceLastSystemBuffer = true; r.systemBuffer.reset(); },
         PipelineAssessment::systemSilent},
        {"others play, system buffer 59 s ago",
         [](PipelineReadings& r) { r.otherOutputSinceLastSystemBuffer = true; r.systemBuffer = ago(59); },
         PipelineAssessment::healthy},
        {"no other output however old the buffer", [](PipelineReadings& r) { r.systemBuffer = ago(86'400); },
         PipelineAssessment::healthy},
        {"system audio error shown: never systemSilent",
         [](PipelineReadings& r) {
             // The first two settings alone would give systemSilent, since 600 s is well past the
             // 60 s limit. The error flag below is what turns the result to healthy.
             r.otherOutputSinceLastSystemBuffer = true;
             r.systemBuffer = ago(600);
             r.hasSystemAudioError = true;
         },
         PipelineAssessment::healthy},
        {"voice detection not ready with 10 minutes of speech waiting",
         [](PipelineReadings& r) { r.isVoiceDetectionReady = false; r.speechSecondsSinceLastInference = 600; },
         PipelineAssessment::indeterminate},
        {"179 s of speech without inference", [](PipelineReadings& r) { r.speechSecondsSinceLastInference = 179; },
         PipelineAssessment::healthy},
        {"180 s of speech, success 599 s ago",
         [](PipelineReadings& r) { r.speechSecondsSinceLastInference = 180; r.lastInferenceSuccessAt = ago(599); },
         PipelineAssessment::healthy},
        {"180 s of speech, success 600 s ago",
         [](PipelineReadings& r) { r.speechSecondsSinceLastInference = 180; r.lastInferenceSuccessAt = ago(600); },
         PipelineAssessment::stalledTranscription},
        {"180 s of speech, never a success", [](PipelineReadings& r) { r.speechSecondsSinceLastInference = 180; },
         PipelineAssessment::stalledTranscription},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so changes do not carry over from one row to the next.
        PipelineReadings readings = healthyPipeline();
        c.change(readings);
        // Compares names instead of enum values, so a failure prints readable words.
        EXPECT_EQ(pipelineAssessmentName(assessPipeline(readings)), pipelineAssessmentName(c.expected));
    }
}

}  // namespace
}  // namespace quorix
