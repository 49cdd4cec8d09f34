#pragma once

#include "core/reportable_error.h"

#include <QString>

#include <cstdint>

namespace quorix {

// The capture service's own errors.
enum class AudioCaptureError { invalidFormat, startTimeout, noInput };

QString description(AudioCaptureError error);

// Why a microphone start ended without an engine: superseded (a quiet end), one of the service's
// errors, or the engine's own start error.
struct MicStartFailure {
    enum class Kind { cancelled, invalidFormat, startTimeout, noInput, engine };
    Kind kind = Kind::cancelled;
    QString engineDescription;

    bool isCancellation() const { return kind == Kind::cancelled; }
    QString description() const;
    // "AudioCaptureError" for the service's own cases, "MicrophoneEngineError" for the engine's.
    ReportableError reportable() const;
};

// Errors of the system-audio tap.
struct SystemAudioTapError {
    enum class Kind {
        mixStartFailed,
        formatConversionFailed,
        silentDelivery,
        notInitialized,
        cancelled,
    };
    Kind kind = Kind::notInitialized;
    std::int32_t status = 0;
    double seconds = 0;
    std::int64_t rebuilds = 0;

    QString description() const;
    ReportableError reportable() const;
};

}  // namespace quorix
