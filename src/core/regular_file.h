#pragma once

#include <QByteArray>
#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include <expected>

namespace quorix {

// Reading files without ever blocking and without reading more than is asked for. A pipe, socket
// or device named like one of our files (or put in its place after a listing) would block an open
// or a read for good: listings take regular files only, and opens refuse anything else at once.

// The regular files directly in `folder` (hidden ones too) whose names match `nameFilters` (all
// when empty), in no particular order. Links, pipes, sockets, devices and folders are left out.
// Empty when the folder cannot be read.
QFileInfoList regularFilesIn(const QString& folder, const QStringList& nameFilters = {});

// Whether an open takes a link in the path's last component. Our own files are never links
// (what a link points to can change after it was checked); a file the user keeps, such as a
// context file, may be one (kept with their other files elsewhere, say), and what it points to is
// checked in its place.
enum class LastLink { refused, followed };

// Opens `path` for reading without waiting for a writer; anything but a regular file is refused
// ("<name> is not a regular file"), and so is a link in the last component unless `lastLink`
// follows it. The descriptor (close-on-exec, blocking reads; the caller closes it) or why it could
// not be opened.
std::expected<int, QString> openRegularFileForReading(const QString& path, LastLink lastLink = LastLink::refused);

// The whole content of the regular file at `path` (opened as above), or why it could not be read.
// A file of more than `maxBytes` is refused from its size without being read ("<name> is larger
// than <maxBytes> bytes"), and so is one that grows past it while it is read: no more than
// maxBytes + 1 bytes are ever read.
std::expected<QByteArray, QString> readRegularFile(const QString& path, qint64 maxBytes,
                                                   LastLink lastLink = LastLink::refused);

}  // namespace quorix
