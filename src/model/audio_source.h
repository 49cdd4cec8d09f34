#pragma once

#include <QString>

#include <optional>

namespace quorix {

// Which audio a statement or chunk came from. Raw values "microphone" and "systemAudio".
enum class AudioSource { microphone, systemAudio };

QString rawValue(AudioSource source);
// Exact, case-sensitive match; no value for any other text.
std::optional<AudioSource> audioSourceFromRaw(const QString& raw);
// How a stored raw value is read: systemAudio exactly for "systemAudio", otherwise microphone.
AudioSource storedAudioSource(const QString& raw);

}  // namespace quorix
