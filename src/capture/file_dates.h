#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace quorix {

// The creation (birth) time of a file as the file system reports it; absent when it has none.
// The one place services read it, so tests can stand in their own dates.
std::optional<QDateTime> fileCreationDate(const QString& path);
// Replaces the reader (tests); nullptr restores the file system's.
void setFileCreationDateReader(std::function<std::optional<QDateTime>(const QString&)> reader);

}  // namespace quorix
