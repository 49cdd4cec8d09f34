#pragma once

#include <QByteArray>
#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include <expected>

namespace quorix {

// Reading the files of our own folders without ever blocking. A pipe, socket or device named like
// one of our files (or put in its place after a listing) would block an open or a read for good:
// listings take regular files only, and opens refuse anything else at once.

// The regular files directly in `folder` (hidden ones too) whose names match `nameFilters` (all
// when empty), in no particular order. Links, pipes, sockets, devices and folders are left out.
// Empty when the folder cannot be read.
QFileInfoList regularFilesIn(const QString& folder, const QStringList& nameFilters = {});

// Opens `path` for reading without waiting for a writer and without following a link in its
// last component; anything but a regular file is refused ("<name> is not a regular file"). The
// descriptor (close-on-exec, blocking reads; the caller closes it) or why it could not be opened.
std::expected<int, QString> openRegularFileForReading(const QString& path);

// The whole content of the regular file at `path` (opened as above), or why it could not be read.
std::expected<QByteArray, QString> readRegularFile(const QString& path);

}  // namespace quorix
