#include "core/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quorix {

namespace {

QString environmentPath(const char* name) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString() : QString::fromLocal8Bit(value);
}

// What failed, followed by the system's reason.
QString systemError(const QString& what, int error) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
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
    const QByteArray native = QFile::encodeName(path);
    struct stat entry {};
    if (::lstat(native.constData(), &entry) != 0) {
        // Missing, or under a file: creating it tells which.
        if (const int error = errno; error != ENOENT && error != ENOTDIR) {
            return std::unexpected(systemError(QStringLiteral("Could not look at %1").arg(path), error));
        }
        std::error_code created;
        std::filesystem::create_directories(std::filesystem::path(native.constData()), created);
        if (!created && ::lstat(native.constData(), &entry) != 0) created.assign(errno, std::generic_category());
        if (created) {
            return std::unexpected(systemError(QStringLiteral("Could not create the folder %1").arg(path), created.value()));
        }
    }
    // The folder itself, or the one the user's link leads to (to another disk, say).
    QString subject = path;
    if (S_ISLNK(entry.st_mode)) {
        // A link someone else made in one of our places must not lead us elsewhere; root's may.
        if (entry.st_uid != ::geteuid() && entry.st_uid != 0) {
            return std::unexpected(QStringLiteral("%1 is a link made by another user").arg(path));
        }
        subject = QStringLiteral("%1 is a link to %2,").arg(path, QFileInfo(path).symLinkTarget());
        if (::stat(native.constData(), &entry) != 0) {
            const int error = errno;
            if (error == ENOENT) return std::unexpected(QStringLiteral("%1 which does not exist").arg(subject));
            return std::unexpected(systemError(QStringLiteral("%1 which cannot be followed").arg(subject), error));
        }
        subject += QStringLiteral(" which");
    }
    if (!S_ISDIR(entry.st_mode)) {
        return std::unexpected(QStringLiteral("%1 is %2, not a folder")
                                   .arg(subject, S_ISREG(entry.st_mode) ? QStringLiteral("a file")
                                                                         : QStringLiteral("a special file")));
    }
    if (entry.st_uid != ::geteuid()) {
        return std::unexpected(QStringLiteral("%1 belongs to another user").arg(subject));
    }
    if ((entry.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        const int error = errno;
        return std::unexpected(systemError(QStringLiteral("Could not make %1 private").arg(path), error));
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
