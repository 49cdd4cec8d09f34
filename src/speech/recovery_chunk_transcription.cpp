/*
 * Adapts the callback form of recovery transcription to a coroutine: the callback stores its
 * result and finishes a promise, and the coroutine waits on that promise's future.
 */
#include "speech/recovery_chunk_transcription.h"

#include "speech/transcription_service.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <optional>

namespace quorix {

QCoro::Task<RecoveryTranscriptionResult> transcribeRecoveryChunkAsync(TranscriptionService& service,
                                                                      std::vector<float> samples, AudioSource source,
                                                                      QDateTime start, QDateTime end) {
    // Both are shared because std::function needs a copyable callback while QPromise can only be
    // moved.
    auto promise = std::make_shared<QPromise<void>>();
    auto outcome = std::make_shared<std::optional<RecoveryTranscriptionResult>>();
    QFuture<void> answered = promise->future();
    promise->start();
    service.transcribeRecoveryChunk(std::move(samples), source, start, end, nullptr,
                                    [promise, outcome](RecoveryTranscriptionResult result) {
                                        *outcome = result;
                                        // The result is stored before this call, since finishing
                                        // lets the waiting coroutine go on to read it.
                                        promise->finish();
                                    });
    promise.reset();  // a callback that is dropped unanswered finishes the future through the promise's end
    co_await answered;
    // Still empty if the callback was dropped, hence the fallback.
    co_return outcome->value_or(RecoveryTranscriptionResult::of(RecoveryTranscriptionResult::Kind::failed));
}

}  // namespace quorix
