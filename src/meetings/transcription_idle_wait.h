#pragma once

#include "meetings/meeting_seams.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace quorix {

// Returns once transcription is idle (checked at once, then once a second) or once
// `timeoutSeconds` have passed on Clock::shared(). Without a bound transcription it returns at once.
QCoro::Task<> waitForTranscriptionIdle(std::shared_ptr<TranscriptionActivity> transcription, double timeoutSeconds);

}  // namespace quorix
