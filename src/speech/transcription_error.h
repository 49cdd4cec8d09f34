#pragma once

#include "core/reportable_error.h"
#include "speech/speech_engine.h"

#include <QString>

namespace quorix {

// Why a chunk did not produce a transcription: the service's own cases (timeout, engine not
// loaded) or the engine's error.
struct TranscriptionError {
    enum class Kind { inferenceTimedOut, notInitialized, engine };
    Kind kind = Kind::engine;
    double seconds = 0.0;  // inferenceTimedOut: the deadline
    SpeechEngineError engineError;

    static TranscriptionError inferenceTimedOut(double seconds) { return {Kind::inferenceTimedOut, seconds, {}}; }
    static TranscriptionError notInitialized() { return {Kind::notInitialized, 0.0, {}}; }
    static TranscriptionError fromEngine(SpeechEngineError error) { return {Kind::engine, 0.0, std::move(error)}; }

    bool isCancellation() const { return kind == Kind::engine && engineError.isCancellation(); }
    // "Whisper inference timed out after 120 seconds", "Speech engine is not initialized", or the
    // engine's own message.
    QString localizedDescription() const;
    ReportableError reportable() const;
};

}  // namespace quorix
