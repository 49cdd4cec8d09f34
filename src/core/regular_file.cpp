#include "core/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

QString failed(const QString& path, int error) {
    return QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error)));
}

QString tooLarge(const QString& path, qint64 maxBytes) {
    return QStringLiteral("%1 is larger than %2 bytes").arg(QFileInfo(path).fileName()).arg(maxBytes);
}

}  // namespace

QFileInfoList regularFilesIn(const QString& folder, const QStringList& nameFilters) {
    // QDir::Files without QDir::System lists no pipes, sockets or devices; a link is left out
    // because what it points to can change after it was listed.
    return QDir(folder).entryInfoList(nameFilters, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
}

std::expected<int, QString> openRegularFileForReading(const QString& path, LastLink lastLink) {
    const int noLink = lastLink == LastLink::refused ? O_NOFOLLOW : 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | noLink | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A link in the last component (or too many links on the way), a socket or a device
        // without a driver.
        if (errno == ELOOP || errno == ENXIO) return std::unexpected(notRegular(path));
        return std::unexpected(failed(path, errno));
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

std::expected<QByteArray, QString> readRegularFile(const QString& path, qint64 maxBytes, LastLink lastLink) {
    const auto fd = openRegularFileForReading(path, lastLink);
    if (!fd) return std::unexpected(fd.error());
    struct stat status {};
    if (::fstat(*fd, &status) != 0) {
        const int error = errno;
        ::close(*fd);
        return std::unexpected(failed(path, error));
    }
    if (status.st_size > maxBytes) {
        ::close(*fd);
        return std::unexpected(tooLarge(path, maxBytes));
    }
    // One byte past the limit tells a file that grew since its size was taken.
    const qint64 most = maxBytes + 1;
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(std::min<qint64>(status.st_size + 1, most)));
    qint64 filled = 0;
    while (filled < most) {
        if (filled == bytes.size()) bytes.resize(static_cast<qsizetype>(std::min(most, filled * 2)));
        const ssize_t got = ::read(*fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(*fd);
            return std::unexpected(failed(path, error));
        }
        if (got == 0) break;
        filled += got;
    }
    ::close(*fd);
    if (filled > maxBytes) return std::unexpected(tooLarge(path, maxBytes));
    bytes.truncate(static_cast<qsizetype>(filled));
    return bytes;
}

}  // namespace quorix
