#pragma once

#include "model/audio_source.h"

#include <QString>

#include <expected>
#include <optional>
#include <span>

namespace quorix {

// Voice snippets: 1-10 s of one statement's audio in the snippets folder
// (AppPaths::voiceSnippetsDirectory()), named "<source>_<UPPER-CASE UUID>_snippet.caf" and stored
// on the statement as "Quorix/VoiceSnippets/<name>". No state; any thread.
namespace VoiceSnippetWriter {

inline constexpr int kMinimumSamples = 16'000;
inline constexpr int kMaximumSamples = 160'000;

enum class DeletionErrorKind { invalidPath, missingApplicationSupport, fileSystem };

struct DeletionError {
    DeletionErrorKind kind = DeletionErrorKind::invalidPath;
    QString message;  // the file system's text for `fileSystem`
    bool operator==(const DeletionError&) const = default;
};

// Writes the first 10 s of the samples (16 kHz mono) into a new snippet in `snippetsDirectory`
// and returns its stored path; nothing when the folder is empty, there is less than a second of
// audio, or the file could not be written (logged in "vad").
std::optional<QString> writeSnippet(std::span<const float> samples, AudioSource source, const QString& snippetsDirectory);

// Removes the snippet a stored path names. Only "Quorix/VoiceSnippets/<name>" is accepted
// (VoiceSnippetFiles::resolve); a missing file is no error.
std::expected<void, DeletionError> deleteSnippet(const QString& relativePath, const QString& snippetsDirectory);

// A new snippet's file name: the source, an upper-case UUID, "_snippet.caf".
QString newSnippetFileName(AudioSource source);

}  // namespace VoiceSnippetWriter

}  // namespace quorix
