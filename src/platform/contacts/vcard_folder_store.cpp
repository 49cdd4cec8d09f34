/*
 * Answers each query by bringing an in-memory copy of the folder up to date and then walking it.
 * refresh() must come first: it fills files_, keyed by path, and rebuilds order_, which fixes the
 * order in which contacts come out. When it fails, the query passes its error on.
 */
#include "platform/contacts/vcard_folder_store.h"

#include "platform/contacts/contact_name_match.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace quorix {

VCardFolderStore::VCardFolderStore(QString folder, VCardLimits limits)
    : folder_(std::move(folder)), limits_(limits) {}

std::expected<void, QString> VCardFolderStore::refresh() {
    const QFileInfo root(folder_);
    if (folder_.isEmpty() || !root.isDir() || !root.isReadable()) {
        return std::unexpected(QStringLiteral("The contacts folder %1 cannot be read").arg(folder_));
    }
    QStringList paths;
    QDirIterator it(folder_, {QStringLiteral("*.vcf"), QStringLiteral("*.VCF"), QStringLiteral("*.vcard")},
                    QDir::Files | QDir::Readable | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext() && paths.size() < maxFiles) paths.append(it.next());
    // The iterator promises no order; sorting keeps the contacts in the same order from one read
    // to the next.
    std::sort(paths.begin(), paths.end());

    order_.clear();
    QSet<QString> seen;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.size() > maxFileBytes) continue;
        // Added after the size check, so a file that has grown past the limit loses its cached
        // cards in the sweep at the end.
        seen.insert(path);
        // A new path gets an entry with size -1, which no file has, so it is always parsed.
        ParsedFile& parsed = files_[path];
        if (parsed.size != info.size() || parsed.modified != info.lastModified()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                // Ends the life of `parsed`, so the loop must move on; without an entry the file
                // is tried again on the next refresh.
                files_.remove(path);
                continue;
            }
            parsed.contacts = parseVCards(file.read(maxFileBytes), path, limits_);
            parsed.size = info.size();
            parsed.modified = info.lastModified();
        }
        order_.append(path);
    }
    for (auto cached = files_.begin(); cached != files_.end();) {
        cached = seen.contains(cached.key()) ? std::next(cached) : files_.erase(cached);
    }
    return {};
}

std::expected<std::vector<StoredContact>, QString> VCardFolderStore::allContacts() {
    if (auto refreshed = refresh(); !refreshed) return std::unexpected(refreshed.error());
    std::vector<StoredContact> contacts;
    for (const QString& path : order_) {
        // order_ holds only paths that have an entry, so operator[] finds one and inserts nothing.
        const std::vector<StoredContact>& cards = files_[path].contacts;
        contacts.insert(contacts.end(), cards.begin(), cards.end());
    }
    return contacts;
}

std::expected<std::vector<StoredContact>, QString> VCardFolderStore::contactsMatchingName(const QString& name) {
    if (auto refreshed = refresh(); !refreshed) return std::unexpected(refreshed.error());
    std::vector<StoredContact> matching;
    for (const QString& path : order_) {
        for (const StoredContact& contact : files_[path].contacts) {
            if (matchesContactName(name, contact)) matching.push_back(contact);
        }
    }
    return matching;
}

std::expected<std::optional<StoredContact>, QString> VCardFolderStore::contact(const QString& identifier) {
    if (auto refreshed = refresh(); !refreshed) return std::unexpected(refreshed.error());
    for (const QString& path : order_) {
        for (const StoredContact& contact : files_[path].contacts) {
            // If two cards share an identifier, the first in path and card order wins.
            if (contact.identifier == identifier) return std::optional<StoredContact>(contact);
        }
    }
    return std::optional<StoredContact>();
}

}  // namespace quorix
