#pragma once

#include "platform/contacts/contacts_store.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorix {

// One search result, plain values only. `id` is new for every match built, so the same contact
// found twice has two ids and one contactIdentifier.
struct ContactMatch {
    QUuid id;
    QString contactIdentifier;
    QString name;
    std::optional<QString> email;
    std::optional<QString> phone;
    std::optional<QString> organization;
    std::optional<QByteArray> thumbnailData;
};

// `text` without spaces and tabs at either end (line breaks are kept).
QString trimmedSpacesAndTabs(const QString& text);

// The given name, a space and the family name, trimmed of spaces and tabs; the card's formatted
// name when both are empty (a vCard 4.0 card may carry FN alone).
QString contactFullName(const StoredContact& contact);

// The match for one contact: name is the full name, else the organisation, else "Unknown"; the
// first e-mail address and phone number; the organisation when not empty; the inline picture.
ContactMatch makeContactMatch(const StoredContact& contact);

}  // namespace quorix
