#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorix {

// The verdict of one pipeline-health tick.
enum class PipelineAssessment { healthy, indeterminate, breakerOpen, stalledTranscription, micSilent, systemSilent };

QString pipelineAssessmentName(PipelineAssessment assessment);

// Everything one assessment reads, gathered by the tick.
struct PipelineReadings {
    QDateTime now;
    bool isPaused = false;
    bool isRecording = false;
    std::optional<QDateTime> micContent;       // heartbeat: last saved non-zero microphone content
    std::optional<QDateTime> systemBuffer;     // heartbeat: last system-audio buffer
    std::optional<QDateTime> captureStartedAt;
    std::optional<QDateTime> lastWakeAt;
    bool isTranscriptionUnavailable = false;
    bool hasSystemAudioError = false;
    bool otherOutputSinceLastSystemBuffer = false;
    bool isVoiceDetectionReady = false;
    double speechSecondsSinceLastInference = 0;
    std::optional<QDateTime> lastInferenceSuccessAt;
};

// The first rule that matches: paused or not recording, microphone silent for 60 s, grace after a
// start or a wake, transcription breaker open, system audio silent while others play, voice
// detection not ready, 180 s of speech without an inference for 600 s, else healthy.
PipelineAssessment assessPipeline(const PipelineReadings& readings);

}  // namespace quorix
