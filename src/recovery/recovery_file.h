#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace quorix {

// The most a recovery file may hold to be read. The largest, the processed ranges, keeps a record
// of a few hundred bytes per handled stretch of the segment files still on disk (30 days of them,
// five minutes each): recording day and night for those 30 days leaves a few MB.
inline constexpr qint64 kMostRecoveryFileBytes = 32 * 1024 * 1024;

// The bytes of a recovery file: none when it does not exist, an error text when it cannot be read
// (anything but a regular file, or a file over kMostRecoveryFileBytes, is refused unread).
std::expected<std::optional<QByteArray>, QString> readRecoveryFile(const QString& path);

// Creates the file's folder (private) and writes the bytes atomically.
std::expected<void, QString> writeRecoveryFile(const QString& path, const QByteArray& bytes);

}  // namespace quorix
