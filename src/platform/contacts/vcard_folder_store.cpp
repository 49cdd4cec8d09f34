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

std::expected<std::vector<StoredContact>, QString> VCardFolderStore::allContacts() {
    const QFileInfo root(folder_);
    if (folder_.isEmpty() || !root.isDir() || !root.isReadable()) {
        return std::unexpected(QStringLiteral("The contacts folder %1 cannot be read").arg(folder_));
    }
    QStringList paths;
    QDirIterator it(folder_, {QStringLiteral("*.vcf"), QStringLiteral("*.VCF"), QStringLiteral("*.vcard")},
                    QDir::Files | QDir::Readable | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext() && paths.size() < maxFiles) paths.append(it.next());
    std::sort(paths.begin(), paths.end());

    std::vector<StoredContact> contacts;
    QSet<QString> seen;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.size() > maxFileBytes) continue;
        seen.insert(path);
        ParsedFile& parsed = files_[path];
        if (parsed.size != info.size() || parsed.modified != info.lastModified()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                files_.remove(path);
                continue;
            }
            parsed.contacts = parseVCards(file.read(maxFileBytes), path, limits_);
            parsed.size = info.size();
            parsed.modified = info.lastModified();
        }
        contacts.insert(contacts.end(), parsed.contacts.begin(), parsed.contacts.end());
    }
    for (auto cached = files_.begin(); cached != files_.end();) {
        cached = seen.contains(cached.key()) ? std::next(cached) : files_.erase(cached);
    }
    return contacts;
}

std::expected<std::vector<StoredContact>, QString> VCardFolderStore::contactsMatchingName(const QString& name) {
    auto contacts = allContacts();
    if (!contacts) return std::unexpected(contacts.error());
    std::vector<StoredContact> matching;
    for (StoredContact& contact : *contacts) {
        if (matchesContactName(name, contact)) matching.push_back(std::move(contact));
    }
    return matching;
}

std::expected<std::optional<StoredContact>, QString> VCardFolderStore::contact(const QString& identifier) {
    auto contacts = allContacts();
    if (!contacts) return std::unexpected(contacts.error());
    for (StoredContact& contact : *contacts) {
        if (contact.identifier == identifier) return std::optional<StoredContact>(std::move(contact));
    }
    return std::optional<StoredContact>();
}

}  // namespace quorix
