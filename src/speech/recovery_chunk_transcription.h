#pragma once

#include "model/audio_source.h"
#include "recovery/recovery_transcription_result.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <vector>

namespace quorix {

class TranscriptionService;

// TranscriptionService::transcribeRecoveryChunk() as a task: the chunk's outcome, with no meeting.
// A service that is destroyed before it answers gives `failed`.
QCoro::Task<RecoveryTranscriptionResult> transcribeRecoveryChunkAsync(TranscriptionService& service,
                                                                      std::vector<float> samples, AudioSource source,
                                                                      QDateTime start, QDateTime end);

}  // namespace quorix
