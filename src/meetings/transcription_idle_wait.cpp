/*
 * Polls the transcription in a coroutine that suspends between checks; idle and timed-out endings
 * look the same to the caller.
 */
#include "meetings/transcription_idle_wait.h"

#include "core/app_log.h"
#include "core/clock.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace quorix {

QCoro::Task<> waitForTranscriptionIdle(std::shared_ptr<TranscriptionActivity> transcription, double timeoutSeconds) {
    if (!transcription) {
        qCInfo(AppLog::meeting()) << "No transcription bound; not waiting for it";
        co_return;
    }
    const QDateTime start = Clock::shared()->now();
    const auto timeoutMilliseconds = static_cast<qint64>(timeoutSeconds * 1000.0);
    while (!transcription->isIdle()) {
        // Tested only between sleeps: 2.5 gives 2500 ms and ends near 3 s, and zero ends a busy
        // wait at once.
        if (start.msecsTo(Clock::shared()->now()) >= timeoutMilliseconds) co_return;
        co_await QCoro::sleepFor(std::chrono::seconds(1));
    }
}

}  // namespace quorix
