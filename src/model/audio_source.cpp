/*
 * Converts AudioSource to and from text. Unknown text such as "mic" gives no value from the strict
 * parser but microphone from the stored-value reader, which therefore cannot report a bad value.
 */
#include "model/audio_source.h"

namespace quorix {

QString rawValue(AudioSource source) {
    return source == AudioSource::systemAudio ? QStringLiteral("systemAudio") : QStringLiteral("microphone");
}

std::optional<AudioSource> audioSourceFromRaw(const QString& raw) {
    if (raw == QLatin1String("microphone")) return AudioSource::microphone;
    if (raw == QLatin1String("systemAudio")) return AudioSource::systemAudio;
    return std::nullopt;
}

AudioSource storedAudioSource(const QString& raw) {
    return raw == QLatin1String("systemAudio") ? AudioSource::systemAudio : AudioSource::microphone;
}

}  // namespace quorix
