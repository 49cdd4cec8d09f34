#include "core/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix {
namespace {

QString notRegular(const QString& path) {
    return QStringLiteral("%1 is not a regular file").arg(QFileInfo(path).fileName());
}

}  // namespace

QFileInfoList regularFilesIn(const QString& folder, const QStringList& nameFilters) {
    // QDir::Files without QDir::System lists no pipes, sockets or devices; a link is left out
    // because what it points to can change after it was listed.
    return QDir(folder).entryInfoList(nameFilters, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
}

std::expected<int, QString> openRegularFileForReading(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A link in the last component, a socket or a device without a driver.
        if (errno == ELOOP || errno == ENXIO) return std::unexpected(notRegular(path));
        return std::unexpected(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(),
                                                            QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::unexpected(notRegular(path));
    }
    // Reads of a regular file never wait for a writer; the flag only mattered for the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::expected<QByteArray, QString> readRegularFile(const QString& path) {
    const auto fd = openRegularFileForReading(path);
    if (!fd) return std::unexpected(fd.error());
    QFile file;
    if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        return std::unexpected(file.errorString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::unexpected(file.errorString());
    return bytes;
}

}  // namespace quorix
