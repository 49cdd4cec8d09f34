#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <vector>

namespace quorix {

// One entry of the user's address book as a store reads it: plain values only.
struct StoredContact {
    // Stable across reads: the vCard UID, or a hash of the file and the card's position in it.
    QString identifier;
    QString formattedName;  // FN
    QString givenName;      // N, second component
    QString familyName;     // N, first component
    QStringList additionalNames;  // N: middle names, prefixes and suffixes
    QStringList nicknames;
    QString organization;
    QStringList emails;  // in the card's order
    QStringList phones;  // in the card's order
    // Inline picture data (never fetched from an address); nullopt when the card has none.
    std::optional<QByteArray> thumbnailData;
    bool imageDataAvailable() const { return thumbnailData.has_value(); }
};

// Where the program reads contacts. Used on one thread per instance; a store made for a worker
// thread belongs to that thread.
class ContactsStore {
public:
    virtual ~ContactsStore() = default;
    // A short description of where the contacts come from (the folder), for the consent dialog.
    virtual QString location() const = 0;
    // Every contact whose names match `name` (matchesContactName), in the store's order.
    virtual std::expected<std::vector<StoredContact>, QString> contactsMatchingName(const QString& name) = 0;
    // The contact with this identifier, nullopt when there is none.
    virtual std::expected<std::optional<StoredContact>, QString> contact(const QString& identifier) = 0;
};

}  // namespace quorix
