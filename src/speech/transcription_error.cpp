/*
 * Turns a transcription failure into user-facing text and into a domain with a numeric code for
 * error reports.
 */
#include "speech/transcription_error.h"

namespace quorix {

QString TranscriptionError::localizedDescription() const {
    switch (kind) {
    case Kind::inferenceTimedOut:
        // The cast drops fractions, so 90.5 seconds reads as 90.
        return QStringLiteral("Whisper inference timed out after %1 seconds")
            .arg(static_cast<qint64>(seconds));
    case Kind::notInitialized:
        return QStringLiteral("Speech engine is not initialized");
    case Kind::engine:
        return engineError.localizedDescription();
    }
    return {};
}

ReportableError TranscriptionError::reportable() const {
    if (kind == Kind::engine) {
        // Engine errors keep their own domain, because the codes of the two enums overlap.
        return {QStringLiteral("SpeechEngineError"), static_cast<qint64>(engineError.kind),
                localizedDescription()};
    }
    return {QStringLiteral("TranscriptionError"), static_cast<qint64>(kind), localizedDescription()};
}

}  // namespace quorix
