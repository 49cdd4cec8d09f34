#pragma once

#include "supervision/pipeline_assessment.h"

#include <QDateTime>
#include <QString>

namespace quorix {

// The two healing steps, in the order they are tried.
enum class RecoveryStage { reloadModel = 1, restartCapture = 2 };

// Where the recovery of an unhealthy pipeline stands.
struct RecoveryPhase {
    enum class Kind { idle, coolingDown, verifying, attention };
    Kind kind = Kind::idle;
    RecoveryStage stage = RecoveryStage::reloadModel;  // coolingDown and verifying only
    QDateTime since;                                   // coolingDown and verifying only

    static RecoveryPhase idle() { return {}; }
    static RecoveryPhase attention() { return {Kind::attention, RecoveryStage::reloadModel, {}}; }
    static RecoveryPhase coolingDown(RecoveryStage stage, const QDateTime& since) { return {Kind::coolingDown, stage, since}; }
    static RecoveryPhase verifying(RecoveryStage stage, const QDateTime& since) { return {Kind::verifying, stage, since}; }

    bool operator==(const RecoveryPhase& other) const;
    // The case name, with its stage and date where it has them: "coolingDown(reloadModel, <ISO>)".
    QString description() const;
};

// What the recovery step asks the health service to do.
struct RecoveryCommand {
    enum class Kind { none, raiseAttention, reloadModel, restartCapture, clearAttention };
    Kind kind = Kind::none;
    QString text;  // raiseAttention only

    static RecoveryCommand none() { return {}; }
    static RecoveryCommand raise(const QString& text) { return {Kind::raiseAttention, text}; }
    static RecoveryCommand of(Kind kind) { return {kind, {}}; }
    bool operator==(const RecoveryCommand& other) const = default;
};

struct RecoveryDecision {
    RecoveryPhase phase;
    RecoveryCommand command;
    bool completedCycle = false;
};

// Cool-downs before a stage runs and the verification window after it, in seconds.
inline constexpr double kReloadModelCoolDown = 60;
inline constexpr double kRestartCaptureCoolDown = 120;
inline constexpr double kVerificationWindow = 180;
// More completed cycles than this in one day skip straight to the banner.
inline constexpr int kMaxRecoveryCyclesPerDay = 2;

// The banner text raised when recovery gives up under the given assessment.
QString recoveryExhaustedText(PipelineAssessment assessment);

// The recovery decision for one tick; pure.
RecoveryDecision transition(const RecoveryPhase& from, PipelineAssessment assessment, const QDateTime& now,
                            int cyclesToday);

}  // namespace quorix
