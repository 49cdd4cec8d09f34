#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace quorix {

// The bytes of a recovery file: none when it does not exist, an error text when it cannot be read
// (anything but a regular file is refused at once).
std::expected<std::optional<QByteArray>, QString> readRecoveryFile(const QString& path);

// Creates the file's folder (private) and writes the bytes atomically.
std::expected<void, QString> writeRecoveryFile(const QString& path, const QByteArray& bytes);

}  // namespace quorix
