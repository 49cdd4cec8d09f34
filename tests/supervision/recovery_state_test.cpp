/*
 * Checks the automatic recovery as a pure step function: phase, assessment, time and today's cycle
 * count go in, and the next phase, a command and a cycle flag come out. An unhealthy pipeline
 * first cools down, then a repair is ordered and verified. Reloading the model comes before
 * restarting capture, and silent audio goes directly to the restart. When repairs are used up, the
 * user's attention is requested, and a healthy assessment leads back to idle.
 */
#include "supervision/recovery_state.h"

#include "core/reference_date.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

using A = PipelineAssessment;
using K = RecoveryCommand::Kind;
const QDateTime kT0 = fromReferenceSeconds(800'000'000);
QDateTime at(double seconds) { return kT0.addMSecs(static_cast<qint64>(seconds * 1000)); }

// The expected texts come from the tested function itself, so the table checks which text is
// raised, not how it is worded.
const QString kMicText = recoveryExhaustedText(A::micSilent);
const QString kTranscriptionText = recoveryExhaustedText(A::stalledTranscription);

TEST(RecoveryTransition, EachPhaseAndAssessmentLeadsWhereTheTableSays) {
    struct Case {
        const char* name;
        RecoveryPhase from;
        A assessment;
        double now;
        int cyclesToday;
        RecoveryPhase phase;
        // An empty initializer in the table stands for a default command, meaning that the step
        // orders nothing.
        RecoveryCommand command;
        // True when a repair attempt has run its course: the pipeline became healthy while
        // verifying, or the capture restart failed as the last stage. Moving on from a failed
        // reload does not count yet.
        bool cycle;
    };
    // The second argument is when the phase began. Rows that stay in a phase keep this time, so
    // waiting adds up instead of starting over with each check.
    const auto cooling = [](RecoveryStage s, double since) { return RecoveryPhase::coolingDown(s, at(since)); };
    const auto verifying = [](RecoveryStage s, double since) { return RecoveryPhase::verifying(s, at(since)); };
    const auto reload = RecoveryStage::reloadModel;
    const auto restart = RecoveryStage::restartCapture;
    // Followed through for a lasting breaker fault: reload after 60 s of cooling down, 180 s of
    // verifying, then a capture cool-down of 120 s, the restart and another 180 s before
    // attention. Three cycles on the same day lead to attention in place of the reload.
    // Indeterminate changes nothing, even long after a limit has passed.
    const Case cases[] = {
        {"idle and healthy", RecoveryPhase::idle(), A::healthy, 0, 0, RecoveryPhase::idle(), {}, false},
        {"idle and stalled transcription", RecoveryPhase::idle(), A::stalledTranscription, 5, 0, cooling(reload, 5), {}, false},
        {"idle and breaker open", RecoveryPhase::idle(), A::breakerOpen, 5, 0, cooling(reload, 5), {}, false},
        {"idle and system silent skips stage 1", RecoveryPhase::idle(), A::systemSilent, 5, 0, cooling(restart, 5), {}, false},
        {"idle and microphone silent skips stage 1", RecoveryPhase::idle(), A::micSilent, 5, 0, cooling(restart, 5), {}, false},
        {"indeterminate freezes cooling down", cooling(reload, 0), A::indeterminate, 999, 0, cooling(reload, 0), {}, false},
        {"indeterminate freezes attention", RecoveryPhase::attention(), A::indeterminate, 9, 0, RecoveryPhase::attention(), {}, false},
        {"cooling down 59 s", cooling(reload, 0), A::breakerOpen, 59, 0, cooling(reload, 0), {}, false},
        {"cooling down 60 s with 2 cycles: reload", cooling(reload, 0), A::breakerOpen, 60, 2, verifying(reload, 60),
         RecoveryCommand::of(K::reloadModel), false},
        {"cooling down 60 s with 3 cycles: attention", cooling(reload, 0), A::breakerOpen, 60, 3, RecoveryPhase::attention(),
         RecoveryCommand::raise(kTranscriptionText), false},
        {"stage fixed at cool-down start: micSilent still reloads", cooling(reload, 0), A::micSilent, 60, 0,
         verifying(reload, 60), RecoveryCommand::of(K::reloadModel), false},
        {"capture cool-down 119 s", cooling(restart, 0), A::micSilent, 119, 0, cooling(restart, 0), {}, false},
        {"capture cool-down 120 s: restart", cooling(restart, 0), A::micSilent, 120, 0, verifying(restart, 120),
         RecoveryCommand::of(K::restartCapture), false},
        {"cooling down and healthy", cooling(restart, 0), A::healthy, 10, 0, RecoveryPhase::idle(), {}, false},
        {"verifying and healthy after 10 s", verifying(reload, 0), A::healthy, 10, 0, RecoveryPhase::idle(),
         RecoveryCommand::of(K::clearAttention), true},
        {"verifying reload 179 s unhealthy", verifying(reload, 0), A::breakerOpen, 179, 0, verifying(reload, 0), {}, false},
        {"verifying reload 180 s unhealthy: capture cool-down", verifying(reload, 0), A::breakerOpen, 180, 0,
         cooling(restart, 180), {}, false},
        {"verifying restart 180 s micSilent: attention with the microphone text", verifying(restart, 0), A::micSilent, 180,
         0, RecoveryPhase::attention(), RecoveryCommand::raise(kMicText), true},
        {"attention and unhealthy", RecoveryPhase::attention(), A::micSilent, 9, 0, RecoveryPhase::attention(), {}, false},
        {"attention and healthy", RecoveryPhase::attention(), A::healthy, 9, 0, RecoveryPhase::idle(),
         RecoveryCommand::of(K::clearAttention), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecoveryDecision d = transition(c.from, c.assessment, at(c.now), c.cyclesToday);
        EXPECT_EQ(d.phase.description(), c.phase.description());
        // The command is compared with its own operator, so its kind and text are written out by
        // hand to make a failure readable.
        EXPECT_TRUE(d.command == c.command) << static_cast<int>(d.command.kind) << " " << d.command.text.toStdString();
        EXPECT_EQ(d.completedCycle, c.cycle);
    }
}

TEST(RecoveryTransition, BannerTextsNameWhatFailedInLinuxWords) {
    // Both assessments share one text, which is why the loop below can leave out
    // stalledTranscription.
    EXPECT_EQ(recoveryExhaustedText(A::breakerOpen), recoveryExhaustedText(A::stalledTranscription));
    EXPECT_TRUE(kTranscriptionText.startsWith(QStringLiteral("Transcription stopped and couldn't be restarted")));
    for (const A a : {A::micSilent, A::systemSilent, A::breakerOpen}) {
        SCOPED_TRACE(pipelineAssessmentName(a).toStdString());
        EXPECT_FALSE(recoveryExhaustedText(a).contains(QStringLiteral("permission"), Qt::CaseInsensitive));
        // Case matters here, unlike in the line above: a lowercase word such as "machine" is still
        // allowed.
        EXPECT_FALSE(recoveryExhaustedText(a).contains(QStringLiteral("Mac")));
    }
}

}  // namespace
}  // namespace quorix
