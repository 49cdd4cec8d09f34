#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace quorix {

// What capture tells the pipeline-health and privacy services. The app wires these to the real
// services; each one left empty does nothing (false for isPaused). All are called on the main
// thread.
struct CaptureCollaborators {
    // PipelineHealthService.captureStartedAt = the time.
    std::function<void(const QDateTime&)> setCaptureStartedAt;
    // PipelineHealthService.raiseAttention(text, report).
    std::function<void(const QString& text, bool report)> raiseAttention;
    // PipelineHealthService.systemAudioWriteFailureActive = the flag.
    std::function<void(bool)> setSystemAudioWriteFailureActive;
    // PipelineHealthService.systemAudioWriteSucceeded().
    std::function<void()> systemAudioWriteSucceeded;
    // PrivacyService.isPaused.
    std::function<bool()> isPaused;
};

}  // namespace quorix
