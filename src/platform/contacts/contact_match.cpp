/*
 * Turns a stored contact into a search result, choosing a display name that is never empty and the
 * first of several addresses or numbers.
 */
#include "platform/contacts/contact_match.h"

namespace quorix {

QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

QString contactFullName(const StoredContact& contact) {
    // With both names empty the joined text is a single space, which trims to nothing and selects
    // the formatted name. A given name alone loses its trailing space.
    const QString fullName = trimmedSpacesAndTabs(contact.givenName + u' ' + contact.familyName);
    return fullName.isEmpty() ? trimmedSpacesAndTabs(contact.formattedName) : fullName;
}

ContactMatch makeContactMatch(const StoredContact& contact) {
    ContactMatch match;
    match.id = QUuid::createUuid();
    match.contactIdentifier = contact.identifier;
    const QString fullName = contactFullName(contact);
    if (!fullName.isEmpty()) {
        match.name = fullName;
    } else if (!contact.organization.isEmpty()) {
        match.name = contact.organization;
    } else {
        match.name = QStringLiteral("Unknown");
    }
    if (!contact.emails.isEmpty()) match.email = contact.emails.front();
    if (!contact.phones.isEmpty()) match.phone = contact.phones.front();
    // An empty organisation leaves the field unset, so a reader need not test for empty text.
    if (!contact.organization.isEmpty()) match.organization = contact.organization;
    if (contact.imageDataAvailable()) match.thumbnailData = contact.thumbnailData;
    return match;
}

}  // namespace quorix
