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
    const QString n = QString::number(status);
    switch (kind) {
    case Kind::tapCreationFailed:
        return QStringLiteral("AudioHardwareCreateProcessTap failed (status=") + n + QLatin1Char(')');
    case Kind::aggregateCreationFailed:
        return QStringLiteral("AudioHardwareCreateAggregateDevice failed (status=") + n + QLatin1Char(')');
    case Kind::formatReadFailed:
        return QStringLiteral("Reading tap format failed (status=") + n + QLatin1Char(')');
    case Kind::ioProcCreationFailed:
        return QStringLiteral("AudioDeviceCreateIOProcIDWithBlock failed (status=") + n + QLatin1Char(')');
    case Kind::startFailed:
        return QStringLiteral("AudioDeviceStart failed (status=") + n + QLatin1Char(')');
    case Kind::propertyReadFailed:
        return QStringLiteral("Reading tap property ") + QString::number(selector) +
               QStringLiteral(" failed (status=") + n + QLatin1Char(')');
    case Kind::defaultOutputDeviceFailed:
        return QStringLiteral("Reading default output device failed (status=") + n + QLatin1Char(')');
    case Kind::silentDelivery:
        return QStringLiteral("System audio tap delivered only silence for ") +
               QString::number(static_cast<qint64>(seconds)) +
               QStringLiteral("s while another process was playing; ") + QString::number(rebuilds) +
               QStringLiteral(" rebuild(s) did not help");
    case Kind::formatConversionFailed:
        return QStringLiteral("Could not build AVAudioFormat from tap stream description");
    case Kind::notInitialized:
        return QStringLiteral("System audio tap is not initialized");
    case Kind::noTappableProcesses:
        return QStringLiteral("No other audio process to tap yet — will retry when one appears");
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
