#include "capture/capture_errors.h"

namespace quorix {

QString description(AudioCaptureError error) {
    switch (error) {
    case AudioCaptureError::invalidFormat:
        return QStringLiteral("Failed to create audio format for capture");
    case AudioCaptureError::startTimeout:
        return QStringLiteral("Audio engine start timed out");
    case AudioCaptureError::noInput:
        return QStringLiteral("No input device (or no sound server) is available");
    }
    return {};
}

QString MicStartFailure::description() const {
    switch (kind) {
    case Kind::cancelled:
        return QStringLiteral("The microphone start was cancelled");
    case Kind::invalidFormat:
        return quorix::description(AudioCaptureError::invalidFormat);
    case Kind::startTimeout:
        return quorix::description(AudioCaptureError::startTimeout);
    case Kind::noInput:
        return quorix::description(AudioCaptureError::noInput);
    case Kind::engine:
        return engineDescription;
    }
    return {};
}

QString SystemAudioTapError::description() const {
    switch (kind) {
    case Kind::mixStartFailed:
        return QStringLiteral("Starting the system-audio mix failed (status=") + QString::number(status) + QLatin1Char(')');
    case Kind::formatConversionFailed:
        return QStringLiteral("Could not convert the system-audio mix to the recording format");
    case Kind::silentDelivery:
        return QStringLiteral("System audio delivered only silence for ") +
               QString::number(static_cast<qint64>(seconds)) +
               QStringLiteral(" s while another application was playing; ") + QString::number(rebuilds) +
               QStringLiteral(" rebuild(s) did not help");
    case Kind::notInitialized:
        return QStringLiteral("System audio tap is not initialized");
    case Kind::cancelled:
        return QStringLiteral("The system audio start was cancelled");
    }
    return {};
}

}  // namespace quorix

namespace quorix {

ReportableError MicStartFailure::reportable() const {
    switch (kind) {
    case Kind::invalidFormat:
        return {QStringLiteral("AudioCaptureError"), 0, description()};
    case Kind::startTimeout:
        return {QStringLiteral("AudioCaptureError"), 1, description()};
    case Kind::noInput:
        return {QStringLiteral("AudioCaptureError"), 2, description()};
    case Kind::cancelled:
    case Kind::engine:
        break;
    }
    return {QStringLiteral("MicrophoneEngineError"), 0, description()};
}

ReportableError SystemAudioTapError::reportable() const {
    return {QStringLiteral("SystemAudioTapError"), static_cast<qint64>(kind), description()};
}

}  // namespace quorix
