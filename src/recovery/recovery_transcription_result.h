#pragma once

#include <QUuid>

namespace quorix {

// What a recovery chunk came to (transcription gives it, the recovery pass acts on it).
struct RecoveryTranscriptionResult {
    enum class Kind {
        transcribed,  // every row saved; `firstID` is the first row's identifier
        empty,        // nothing worth a row
        busy,         // live transcription is running or queued
        notReady,     // no engine loaded, or the inference was cancelled for a reload
        unavailable,  // transcription is disabled after repeated failures
        timedOut,
        failed,       // the engine failed or a row could not be saved
    };
    Kind kind = Kind::empty;
    QUuid firstID;

    static RecoveryTranscriptionResult transcribed(const QUuid& id) { return {Kind::transcribed, id}; }
    static RecoveryTranscriptionResult of(Kind kind) { return {kind, {}}; }
    bool operator==(const RecoveryTranscriptionResult&) const = default;
};

}  // namespace quorix
