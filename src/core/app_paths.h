#pragma once

#include <QString>

#include <expected>

namespace quorix {

// Where Quorix keeps its files. Every folder is per user and private (mode 0700).
// QUORIX_DATA_DIR overrides the data folder (tests point it at a temporary folder).
namespace AppPaths {

// The application-support folder: $XDG_DATA_HOME/Quorix (normally ~/.local/share/Quorix).
QString dataDirectory();
// "Audio" under the data folder: segment files and their sidecars.
QString audioDirectory();
// "VoiceSnippets" under the data folder.
QString voiceSnippetsDirectory();
// "context" under the data folder: soul.md and preferences.md.
QString contextDirectory();
// The user's state folder for diagnostics ($XDG_STATE_HOME/Quorix).
QString stateDirectory();
// A private temporary folder: $XDG_RUNTIME_DIR/Quorix, or a private folder we create and check.
QString temporaryDirectory();

// Creates the folder (and parents) if needed and makes sure it is a folder owned by us with mode
// 0700. A link in its place that the user (or root) made is followed, so a folder kept on another
// disk works, and the folder it leads to is checked and made private; a link anyone else made is
// refused, so nobody can send our files elsewhere. Files opened inside are still never followed
// (regular_file.h). Returns why the folder cannot be used when that cannot be ensured.
std::expected<void, QString> ensurePrivateDirectory(const QString& path);

}  // namespace AppPaths

// Writes the whole file atomically (temporary file in the same folder, then rename), mode 0600.
// A write that fails (a full disk) leaves the file as it was.
std::expected<void, QString> writeFileAtomically(const QString& path, const QByteArray& data);

}  // namespace quorix
