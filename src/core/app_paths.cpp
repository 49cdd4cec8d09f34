#include "core/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace quorix {

namespace {

QString environmentPath(const char* name) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString() : QString::fromLocal8Bit(value);
}

QString underData(const char* name) {
    return QDir(AppPaths::dataDirectory()).filePath(QString::fromLatin1(name));
}

}  // namespace

namespace AppPaths {

QString dataDirectory() {
    if (QString overridden = environmentPath("QUORIX_DATA_DIR"); !overridden.isEmpty()) {
        return overridden;
    }
    QString base = environmentPath("XDG_DATA_HOME");
    if (base.isEmpty()) {
        base = QDir::home().filePath(QStringLiteral(".local/share"));
    }
    return QDir(base).filePath(QStringLiteral("Quorix"));
}

QString audioDirectory() { return underData("Audio"); }
QString voiceSnippetsDirectory() { return underData("VoiceSnippets"); }
QString contextDirectory() { return underData("context"); }

QString stateDirectory() {
    if (QString overridden = environmentPath("QUORIX_STATE_DIR"); !overridden.isEmpty()) {
        return overridden;
    }
    QString base = environmentPath("XDG_STATE_HOME");
    if (base.isEmpty()) {
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    }
    return QDir(base).filePath(QStringLiteral("Quorix"));
}

QString temporaryDirectory() {
    QString runtime = environmentPath("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        return QDir(runtime).filePath(QStringLiteral("Quorix"));
    }
    // No runtime folder: a private folder of our own under the cache folder, never a
    // predictable name in the shared /tmp.
    QString cache = environmentPath("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        cache = QDir::home().filePath(QStringLiteral(".cache"));
    }
    return QDir(cache).filePath(QStringLiteral("Quorix/tmp"));
}

std::expected<void, QString> ensurePrivateDirectory(const QString& path) {
    if (!QDir().mkpath(path)) {
        return std::unexpected(QStringLiteral("Could not create the folder %1").arg(path));
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected(QStringLiteral("%1 is not a folder").arg(path));
    }
    if (info.st_uid != ::geteuid()) {
        return std::unexpected(QStringLiteral("%1 belongs to another user").arg(path));
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        return std::unexpected(QStringLiteral("Could not make %1 private").arg(path));
    }
    return {};
}

}  // namespace AppPaths

std::expected<void, QString> writeFileAtomically(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return std::unexpected(file.errorString());
    }
    // What the application writes is the user's alone, whatever the file held before.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Flushed and checked before the commit: a commit whose own flush fails (a full disk) still
    // puts the cut-off file in the place of the old one.
    if (file.write(data) != data.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return std::unexpected(error);
    }
    if (!file.commit()) {
        return std::unexpected(file.errorString());
    }
    return {};
}

}  // namespace quorix
