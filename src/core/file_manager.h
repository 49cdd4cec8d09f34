#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace quorix {

// The file operations of the services that move whole files and folders around (backups,
// maintenance). Every failure carries the system's own description. Tests derive from it to make
// one chosen operation fail where real files cannot be made to.
class FileManager {
public:
    virtual ~FileManager() = default;

    // The process-wide manager backed by the real file system.
    static FileManager& defaultManager();

    // True when anything (file, folder, link) exists at the path.
    virtual bool fileExists(const QString& path) const;
    // Creates the folder; with intermediates, missing parents too and an existing folder is fine.
    virtual std::expected<void, QString> createDirectory(const QString& path, bool withIntermediateDirectories);
    // Copies one file; fails when the destination exists.
    virtual std::expected<void, QString> copyItem(const QString& from, const QString& to);
    // Renames a file or folder; fails when the destination exists.
    virtual std::expected<void, QString> moveItem(const QString& from, const QString& to);
    // Removes a file or a whole folder tree.
    virtual std::expected<void, QString> removeItem(const QString& path);
    // Writes the whole file at once: it is either complete or absent.
    virtual std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& data);
    // Creates (or truncates) the file with the given contents.
    virtual bool createFile(const QString& path, const QByteArray& contents);
};

}  // namespace quorix
