/*
 * Gets the application its store at launch, or a failure whose text can be shown to the user. For
 * a store on disk, openStoreAtLaunch first tries a write in the folder, then reads an existing
 * store without touching it, and only then opens it for use. A store that can't be read, or can't
 * be opened for a reason other than a lock, is renamed with its side files, and a new one is
 * opened at the same path. If that fails too, the renames are undone. Error texts are passed up as
 * strings and end in StoreOpeningFailure::detail.
 */
#include "app/store_opening.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "model/sqlite_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <array>
#include <utility>
#include <vector>

namespace quorix {

namespace {

// SQLite's side files of a store in WAL mode, which hold part of its data.
constexpr std::array<const char*, 3> kSideFileSuffixes{"", "-wal", "-shm"};

// A real write, not a permission check: root ignores modes, but not read-only mounts or
// immutable folders.
std::expected<void, QString> probeWritable(const QString& folder) {
    if (auto made = AppPaths::ensurePrivateDirectory(folder); !made) {
        return std::unexpected(made.error());
    }
    // The X's are replaced to make an unused name, so the probe can't hit a file already there.
    // QTemporaryFile removes its file when it goes out of scope, on every return.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-check-XXXXXX")));
    if (!probe.open()) {
        return std::unexpected(probe.errorString());
    }
    return {};
}

// Reads the store file without changing anything beside it: an ordinary open of a damaged store
// already lets SQLite discard a write-ahead log it cannot match, which is part of what is set
// aside.
std::expected<void, QString> probeReadable(const QString& storePath) {
    // Full encoding turns a "?" or "#" in the path into %3F or %23, so the first bare "?" starts
    // SQLite's parameters. With immutable=1 SQLite takes no locks, so a lock held elsewhere shows
    // only at the ordinary open later.
    const QString uri = QUrl::fromLocalFile(storePath).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro&immutable=1");
    auto connection = SqliteConnection::open(uri, true);
    if (!connection) {
        return std::unexpected(connection.error().description());
    }
    // SQLite puts off reading a file until a statement needs it. This query needs the header and
    // the schema, so a file that is no database fails here at the latest.
    return (*connection)->execute("SELECT count(*) FROM sqlite_master");
}

// Another process holding the store is no reason to set it aside.
bool isLockedByAnotherProcess(const StoreError& error) {
    // Goes by the wording of the message, such as SQLite's "database is locked", in any letter
    // case.
    return error.message.contains(QLatin1String("locked"), Qt::CaseInsensitive) ||
           error.message.contains(QLatin1String("busy"), Qt::CaseInsensitive);
}

// Moves the store and its side files to `target`; on a failure, what moved goes back.
std::expected<void, QString> moveStore(const QString& from, const QString& target) {
    std::vector<std::pair<QString, QString>> moved;
    for (const char* suffix : kSideFileSuffixes) {
        const QString source = from + QLatin1String(suffix);
        if (!QFileInfo::exists(source)) {
            continue;
        }
        const QString destination = target + QLatin1String(suffix);
        // A taken destination counts as a failure, so nothing is overwritten. `moved` holds only
        // finished renames, and they are undone last first.
        if (QFileInfo::exists(destination) || !QFile::rename(source, destination)) {
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                QFile::rename(it->second, it->first);
            }
            return std::unexpected(QStringLiteral("could not move %1 to %2").arg(source, destination));
        }
        moved.emplace_back(source, destination);
    }
    return {};
}

// A dated name beside the store that is not taken yet.
QString freeSetAsidePath(const QString& storePath, const QDateTime& now) {
    const QString base = setAsideName(storePath, now);
    QString candidate = base;
    // With "Quorix.unreadable-2026-03-05-140709.store" taken, the next try is
    // "Quorix.unreadable-2026-03-05-140709-2.store", then "-3". A leftover "-wal" also makes a
    // name taken, because moveStore would refuse it.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo::exists(candidate + QStringLiteral("-wal")); ++n) {
        const QFileInfo info(base);
        candidate = info.dir().filePath(QStringLiteral("%1-%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
    }
    return candidate;
}

}  // namespace

// The first suffix is empty, so the loop covers the store itself as well. Files that don't exist
// are skipped, so it can run before a store has been made.
void makeStoreFilesPrivate(const QString& storePath) {
    for (const char* suffix : kSideFileSuffixes) {
        const QString path = storePath + QLatin1String(suffix);
        if (QFileInfo::exists(path)) {
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
}

QString StoreOpeningFailure::userMessage() const {
    switch (kind) {
    case Kind::folderUnwritable:
        return QStringLiteral("Quorix can't write to its data folder:\n%1\n\n%2\n\nMake sure the folder exists, that you "
                              "can write to it and that the disk is not full, then open Quorix again.")
            .arg(path, detail);
    case Kind::storeUnusable:
        break;
    }
    // Both values go into one arg() call, which fills the markers in a single pass: a "%2" inside
    // the path is left as it is.
    return QStringLiteral("Quorix can't open its database:\n%1\n\n%2\n\nQuorix will quit now. Your recordings are not "
                          "affected.")
        .arg(path, detail);
}

QString setAsideName(const QString& storePath, const QDateTime& now) {
    const QFileInfo info(storePath);
    const QString stamp = now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    return info.dir().filePath(
        QStringLiteral("%1.unreadable-%2.%3").arg(info.completeBaseName(), stamp, info.suffix()));
}

QString storeSetAsideMessage(const QString& setAsidePath) {
    return QStringLiteral("Quorix couldn't read its database, so it started a new, empty one. The old database was "
                          "kept unchanged at:\n%1")
        .arg(setAsidePath);
}

std::expected<StoreOpening, StoreOpeningFailure> openStoreAtLaunch(const ModelConfiguration& configuration,
                                                                   const QString& storePath, const QDateTime& now) {
    using Kind = StoreOpeningFailure::Kind;
    if (configuration.inMemoryOnly) {
        auto opened = ModelContainer::open(configuration);
        if (!opened) {
            return std::unexpected(StoreOpeningFailure{Kind::storeUnusable, QString(), opened.error().description()});
        }
        return StoreOpening{*opened, std::nullopt};
    }

    const QString folder = QFileInfo(storePath).absolutePath();
    if (auto writable = probeWritable(folder); !writable) {
        return std::unexpected(StoreOpeningFailure{Kind::folderUnwritable, folder, writable.error()});
    }
    // Both opens below use this copy, so a new store gets the same path as the one set aside.
    ModelConfiguration onDisk = configuration;
    onDisk.storePath = storePath;
    QString fault;
    if (QFileInfo::exists(storePath)) {
        if (auto readable = probeReadable(storePath); !readable) {
            fault = readable.error();
        }
    }
    // A fault from the probe skips the ordinary open, which could change the files before they are
    // moved.
    if (fault.isEmpty()) {
        auto opened = ModelContainer::open(onDisk);
        if (opened) {
            return StoreOpening{*opened, std::nullopt};
        }
        fault = opened.error().description();
        // Without a file there is nothing to set aside, and a second open would only repeat the
        // first.
        if (!QFileInfo::exists(storePath) || isLockedByAnotherProcess(opened.error())) {
            return std::unexpected(StoreOpeningFailure{Kind::storeUnusable, storePath, fault});
        }
    }

    const QString aside = freeSetAsidePath(storePath, now);
    if (auto moved = moveStore(storePath, aside); !moved) {
        return std::unexpected(
            StoreOpeningFailure{Kind::storeUnusable, storePath, fault + QStringLiteral("; ") + moved.error()});
    }
    qCCritical(AppLog::app()).noquote()
        << QStringLiteral("The store could not be opened (%1); it was moved to %2 and a new one is made").arg(fault, aside);
    auto fresh = ModelContainer::open(onDisk);
    if (!fresh) {
        // The fault is not the file's: the old store goes back where it was, unchanged.
        for (const char* suffix : kSideFileSuffixes) {
            // moveStore refuses a destination that exists, so whatever the failed new store left
            // must go before the old files can return.
            QFile::remove(storePath + QLatin1String(suffix));
        }
        moveStore(aside, storePath);
        // Reports the first fault, the one met with the user's own store, not the error of the
        // replacement.
        return std::unexpected(StoreOpeningFailure{Kind::storeUnusable, storePath, fault});
    }
    return StoreOpening{*fresh, aside};
}

}  // namespace quorix
