#pragma once

#include "model/model_container.h"

#include <QDateTime>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace quorix {

// The store as the launch opened it.
struct StoreOpening {
    std::shared_ptr<ModelContainer> container;
    // Where an unreadable store was set aside, intact, before a new one was made.
    std::optional<QString> setAsidePath;
};

// Why the launch has no store; the application cannot run without one.
struct StoreOpeningFailure {
    enum class Kind {
        folderUnwritable,  // the data folder cannot be made or written to
        storeUnusable,     // neither the store nor a new one in its place could be opened
    };
    Kind kind = Kind::storeUnusable;
    QString path;    // the data folder or the store file
    QString detail;  // the store's or the file system's own words

    // What the dialog before quitting says.
    QString userMessage() const;
};

// Opens the store at launch. On disk, the data folder must be writable. A store file that exists
// but cannot be opened (damaged, another format, unreadable) is moved aside, never deleted, with
// its side files, to a dated name beside it (setAsideName) and a new store is made in its place;
// if even the new one cannot be opened, the old files are moved back. A store locked by another
// process is left where it is.
std::expected<StoreOpening, StoreOpeningFailure> openStoreAtLaunch(const ModelConfiguration& configuration,
                                                                   const QString& storePath, const QDateTime& now);

// "Quorix.store" at 2026-03-05 14:07:09 local time -> "Quorix.unreadable-2026-03-05-140709.store",
// in the same folder.
QString setAsideName(const QString& storePath, const QDateTime& now);

// Makes the store and its side files, where they exist, readable by the user alone (earlier
// versions left them readable by everyone).
void makeStoreFilesPrivate(const QString& storePath);

// What the notice after a new store was made says.
QString storeSetAsideMessage(const QString& setAsidePath);

}  // namespace quorix
