/*
 * Maps a stored snippet path to one file directly inside the snippets folder and deletes that
 * file. deleteSnippet() picks the folder, passes the path through resolve() and touches the disk
 * only with the result, so the containment rule rests on the checks in resolve().
 */
#include "meetings/voice_snippet_files.h"

#include "core/app_log.h"
#include "core/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace quorix {
namespace {

const QString kStoredPrefix = QStringLiteral("Quorix/VoiceSnippets/");

}  // namespace

VoiceSnippetFiles::VoiceSnippetFiles(QString snippetsDirectory) : snippetsDirectory_(std::move(snippetsDirectory)) {}

std::optional<QString> VoiceSnippetFiles::resolve(const QString& snippetPath, const QString& snippetsDirectory) {
    if (!snippetPath.startsWith(kStoredPrefix) || snippetsDirectory.isEmpty()) return std::nullopt;
    const QString name = snippetPath.mid(kStoredPrefix.size());
    // The rest must be a bare file name: "Quorix/VoiceSnippets/a.wav" with folder "/data" gives
    // "/data/a.wav", while "Quorix/VoiceSnippets/../a.wav" is refused for its slash.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        return std::nullopt;
    }
    return QDir(snippetsDirectory).filePath(name);
}

void VoiceSnippetFiles::deleteSnippet(const QString& snippetPath) {
    const QString folder = snippetsDirectory_.isEmpty() ? AppPaths::voiceSnippetsDirectory() : snippetsDirectory_;
    const auto file = resolve(snippetPath, folder);
    if (!file) {
        qCWarning(AppLog::meeting()).noquote()
            << QStringLiteral("Voice snippet path refused: %1").arg(AppLog::privateValue(snippetPath));
        return;
    }
    const QFileInfo info(*file);
    // exists() follows links and is false for a dangling one, so isSymLink() keeps such a link
    // from being taken as gone.
    if (!info.exists() && !info.isSymLink()) return;  // already gone
    // A folder is never removed; a symbolic link is removed itself, not what it points to.
    if (info.isDir() && !info.isSymLink()) {
        qCWarning(AppLog::meeting()).noquote()
            << QStringLiteral("Voice snippet path is a folder: %1").arg(AppLog::privateValue(snippetPath));
        return;
    }
    if (!QFile::remove(*file)) {
        qCWarning(AppLog::meeting()).noquote()
            << QStringLiteral("Voice snippet could not be deleted: %1").arg(AppLog::privateValue(snippetPath));
    }
}

}  // namespace quorix
