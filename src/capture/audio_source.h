#pragma once

#include <QString>

#include <optional>

namespace quorix {

// The two recorded sources. The raw value is the segment-name prefix, the sidecar's `source`
// and a statement's `audioSourceRaw`.
enum class AudioSource { microphone, systemAudio };

inline QString rawValue(AudioSource source) {
    return source == AudioSource::microphone ? QStringLiteral("microphone") : QStringLiteral("systemAudio");
}

// Any other text is not a source.
inline std::optional<AudioSource> audioSourceFromRaw(const QString& raw) {
    if (raw == QLatin1String("microphone")) return AudioSource::microphone;
    if (raw == QLatin1String("systemAudio")) return AudioSource::systemAudio;
    return std::nullopt;
}

}  // namespace quorix
