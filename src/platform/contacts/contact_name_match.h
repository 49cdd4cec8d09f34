#pragma once

#include "platform/contacts/contacts_store.h"

#include <QString>

namespace quorix {

// True when every white-space token of `query` is, without regard to case and diacritics, the
// beginning of a word of the contact's formatted name, name components, nicknames or
// organisation. A query without tokens matches nothing.
bool matchesContactName(const QString& query, const StoredContact& contact);

}  // namespace quorix
