#include "capture/file_dates.h"

#include <QFileInfo>

#include <mutex>

namespace quorix {

namespace {

std::mutex& readerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::optional<QDateTime>(const QString&)>& readerSlot() {
    static std::function<std::optional<QDateTime>(const QString&)> reader;
    return reader;
}

}  // namespace

std::optional<QDateTime> fileCreationDate(const QString& path) {
    std::function<std::optional<QDateTime>(const QString&)> reader;
    {
        std::lock_guard guard(readerMutex());
        reader = readerSlot();
    }
    if (reader) {
        return reader(path);
    }
    const QDateTime born = QFileInfo(path).birthTime();
    if (!born.isValid()) {
        return std::nullopt;
    }
    return born.toUTC();
}

void setFileCreationDateReader(std::function<std::optional<QDateTime>(const QString&)> reader) {
    std::lock_guard guard(readerMutex());
    readerSlot() = std::move(reader);
}

}  // namespace quorix
