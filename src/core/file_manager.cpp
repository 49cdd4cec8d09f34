/*
 * Wraps file operations so that failures come back as values rather than as filesystem exceptions.
 * The folder, copy and remove operations pass an error_code to std::filesystem and turn a set code
 * into text with describe; moveItem calls the system directly and goes through errno and
 * describeErrno. fileExists and createFile give a bare yes or no without a reason. The methods
 * share no state and need no order of calls.
 */
#include "core/file_manager.h"

#include "core/app_paths.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>

namespace quorix {

namespace {

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

QString describe(const std::error_code& error) {
    return QString::fromStdString(error.message());
}

QString describeErrno(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

bool FileManager::fileExists(const QString& path) const {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing.
    return std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), error));
}

std::expected<void, QString> FileManager::createDirectory(const QString& path, bool withIntermediateDirectories) {
    std::error_code error;
    if (withIntermediateDirectories) {
        std::filesystem::create_directories(fsPath(path), error);
        // Success has to mean that a folder is there, so anything else at the path becomes an
        // error. A link to a folder passes.
        if (!error && !std::filesystem::is_directory(fsPath(path), error)) {
            error = std::make_error_code(std::errc::not_a_directory);
        }
    } else if (!std::filesystem::create_directory(fsPath(path), error) && !error) {
        // create_directory returns false without an error when the folder already exists; this
        // variant reports that as a failure.
        error = std::make_error_code(std::errc::file_exists);
    }
    if (error) {
        return std::unexpected(describe(error));
    }
    return {};
}

std::expected<void, QString> FileManager::copyItem(const QString& from, const QString& to) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(fsPath(from), error)) {
        // A missing source brings its own error from the lookup. A folder sets none, so the reason
        // is supplied here.
        return std::unexpected(error ? describe(error) : describe(std::make_error_code(std::errc::is_a_directory)));
    }
    std::filesystem::copy_file(fsPath(from), fsPath(to), std::filesystem::copy_options::none, error);
    if (error) {
        return std::unexpected(describe(error));
    }
    return {};
}

std::expected<void, QString> FileManager::moveItem(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    // An atomic rename that never replaces what is already at the destination.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    // Only these two can mean that the flag is unsupported. Other errors are final, such as EEXIST
    // for a taken destination or EXDEV for one on another file system, which a rename cannot
    // reach.
    if (error != EINVAL && error != ENOSYS) {
        return std::unexpected(describeErrno(error));
    }
    // File systems without the no-replace flag: check, then rename.
    if (fileExists(to)) {
        // std::rename would silently replace an existing file, so the clash is reported here with
        // the same error the atomic call gives.
        return std::unexpected(describeErrno(EEXIST));
    }
    if (std::rename(source.constData(), destination.constData()) != 0) {
        return std::unexpected(describeErrno(errno));
    }
    return {};
}

std::expected<void, QString> FileManager::removeItem(const QString& path) {
    std::error_code error;
    // A path that does not exist is no error, so removing twice succeeds. A link is removed
    // without touching its target. After a failure part way, entries already removed stay removed.
    std::filesystem::remove_all(fsPath(path), error);
    if (error) {
        return std::unexpected(describe(error));
    }
    return {};
}

std::expected<void, QString> FileManager::writeAtomically(const QString& path, const QByteArray& data) {
    return writeFileAtomically(path, data);
}

bool FileManager::createFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(contents) == contents.size();
}

}  // namespace quorix
