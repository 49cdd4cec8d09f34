/*
 * Decides tick by tick how an unhealthy pipeline is healed: the current phase and a verdict give
 * the next phase, a command and a flag for a completed cycle. No state is kept here, so the caller
 * has to pass the returned phase back in on the next tick. With ticks landing exactly on the
 * limits, a transcription stall seen at 0 s reloads the model at 60 s, cools down again from 240
 * s, restarts capture at 360 s and raises the banner at 540 s.
 */
#include "supervision/recovery_state.h"

#include "core/clock.h"

namespace quorix {

bool RecoveryPhase::operator==(const RecoveryPhase& other) const {
    if (kind != other.kind) return false;
    // These two kinds carry no meaningful stage or time, so differences there must not make them
    // unequal.
    if (kind == Kind::idle || kind == Kind::attention) return true;
    return stage == other.stage && since == other.since;
}

QString RecoveryPhase::description() const {
    switch (kind) {
    case Kind::idle: return QStringLiteral("idle");
    case Kind::attention: return QStringLiteral("attention");
    case Kind::coolingDown:
    case Kind::verifying: {
        const QString name = kind == Kind::coolingDown ? QStringLiteral("coolingDown") : QStringLiteral("verifying");
        const QString stageName =
            stage == RecoveryStage::reloadModel ? QStringLiteral("reloadModel") : QStringLiteral("restartCapture");
        return QStringLiteral("%1(%2, %3)").arg(name, stageName, since.toUTC().toString(Qt::ISODate));
    }
    }
    return {};
}

QString recoveryExhaustedText(PipelineAssessment assessment) {
    switch (assessment) {
    case PipelineAssessment::micSilent:
        return QStringLiteral(
            "The microphone is delivering silence or stopped responding and couldn't be restarted. Check your input "
            "device in Sound settings, or pause and resume recording.");
    case PipelineAssessment::systemSilent:
        return QStringLiteral(
            "System audio stopped being captured and couldn't be restarted — remote sides of calls aren't being "
            "recorded. Check your output device in Sound settings, or pause and resume recording.");
    default:
        return QStringLiteral(
            "Transcription stopped and couldn't be restarted automatically. Try switching the Whisper model in "
            "Settings → AI & Transcription, or restart Quorix.");
    }
}

RecoveryDecision transition(const RecoveryPhase& from, PipelineAssessment assessment, const QDateTime& now,
                            int cyclesToday) {
    using Kind = RecoveryPhase::Kind;
    // An unclear verdict changes nothing, but the start time is not moved either, so waits keep
    // counting: a 60 s cool-down that runs out during a pause ends on the first unhealthy tick
    // after it.
    if (assessment == PipelineAssessment::indeterminate) return {from, RecoveryCommand::none(), false};
    const bool healthy = assessment == PipelineAssessment::healthy;

    switch (from.kind) {
    case Kind::idle: {
        if (healthy) return {from, RecoveryCommand::none(), false};
        const bool silentSource =
            assessment == PipelineAssessment::micSilent || assessment == PipelineAssessment::systemSilent;
        // The stage is fixed here; a later verdict naming another problem does not change it.
        const RecoveryStage stage = silentSource ? RecoveryStage::restartCapture : RecoveryStage::reloadModel;
        return {RecoveryPhase::coolingDown(stage, now), RecoveryCommand::none(), false};
    }
    case Kind::coolingDown: {
        if (healthy) return {RecoveryPhase::idle(), RecoveryCommand::none(), false};
        const double coolDown =
            from.stage == RecoveryStage::reloadModel ? kReloadModelCoolDown : kRestartCaptureCoolDown;
        if (secondsBetween(from.since, now) < coolDown) return {from, RecoveryCommand::none(), false};
        // Reached only once the cool-down is over. A count of 2 still runs the stage, 3 raises the
        // banner instead.
        if (cyclesToday > kMaxRecoveryCyclesPerDay) {
            return {RecoveryPhase::attention(), RecoveryCommand::raise(recoveryExhaustedText(assessment)), false};
        }
        const auto command = from.stage == RecoveryStage::reloadModel
                                 ? RecoveryCommand::of(RecoveryCommand::Kind::reloadModel)
                                 : RecoveryCommand::of(RecoveryCommand::Kind::restartCapture);
        // The verification window is measured from the tick that issues the command.
        return {RecoveryPhase::verifying(from.stage, now), command, false};
    }
    case Kind::verifying: {
        if (healthy) return {RecoveryPhase::idle(), RecoveryCommand::of(RecoveryCommand::Kind::clearAttention), true};
        if (secondsBetween(from.since, now) < kVerificationWindow) return {from, RecoveryCommand::none(), false};
        // A reload that did not help is not a completed cycle: the same cycle goes on with a
        // capture restart after its own cool-down, so both stages together count once.
        if (from.stage == RecoveryStage::reloadModel) {
            return {RecoveryPhase::coolingDown(RecoveryStage::restartCapture, now), RecoveryCommand::none(), false};
        }
        // The text follows the verdict of this tick, which may differ from the one that started
        // the recovery.
        return {RecoveryPhase::attention(), RecoveryCommand::raise(recoveryExhaustedText(assessment)), true};
    }
    case Kind::attention:
        if (healthy) return {RecoveryPhase::idle(), RecoveryCommand::of(RecoveryCommand::Kind::clearAttention), false};
        return {from, RecoveryCommand::none(), false};
    }
    return {from, RecoveryCommand::none(), false};
}

}  // namespace quorix
