#pragma once

#include "platform/contacts/contacts_store.h"
#include "platform/contacts/vcard_parser.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace quorix {

// Contacts from the .vcf files of one folder and its sub-folders (the layout contact-sync tools
// write: one or more cards per file). Files are read in path order, cards in file order; a file
// is parsed again only when its size or modification time changed; the parsed cards are kept
// and searched in memory. Files larger than maxFileBytes are skipped. One thread per instance.
class VCardFolderStore final : public ContactsStore {
public:
    static constexpr qint64 maxFileBytes = 32 * 1024 * 1024;
    static constexpr int maxFiles = 20000;

    explicit VCardFolderStore(QString folder, VCardLimits limits = VCardLimits::defaults());

    QString location() const override { return folder_; }
    std::expected<std::vector<StoredContact>, QString> contactsMatchingName(const QString& name) override;
    std::expected<std::optional<StoredContact>, QString> contact(const QString& identifier) override;

    // Every contact of the folder, read now.
    std::expected<std::vector<StoredContact>, QString> allContacts();

private:
    // Lists the folder again and parses the files that are new or changed since the last read.
    std::expected<void, QString> refresh();

    struct ParsedFile {
        qint64 size = -1;
        QDateTime modified;
        std::vector<StoredContact> contacts;
    };

    QString folder_;
    VCardLimits limits_;
    QHash<QString, ParsedFile> files_;
    QStringList order_;  // the files read, in path order
};

}  // namespace quorix
