/*
 * Cuts the query and the contact's name fields into words and accepts the contact when each query
 * word begins one of them. Both sides pass through foldedWords(), so they are split and folded
 * alike and a plain prefix test is enough.
 */
#include "platform/contacts/contact_name_match.h"

#include "model/text_folding.h"

#include <QRegularExpression>

#include <string>
#include <vector>

namespace quorix {

namespace {

const QRegularExpression& wordSeparators() {
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    return separators;
}

std::vector<std::string> foldedWords(const QString& text) {
    std::vector<std::string> words;
    for (const QString& word : text.split(wordSeparators(), Qt::SkipEmptyParts)) {
        words.push_back(foldForSearch(word.toStdString()));
    }
    return words;
}

}  // namespace

bool matchesContactName(const QString& query, const StoredContact& contact) {
    const std::vector<std::string> tokens = foldedWords(query);
    if (tokens.empty()) return false;
    std::vector<std::string> words;
    const QStringList fields = QStringList{contact.formattedName, contact.givenName, contact.familyName,
                                           contact.organization} +
                               contact.additionalNames + contact.nicknames;
    for (const QString& field : fields) {
        for (std::string& word : foldedWords(field)) words.push_back(std::move(word));
    }
    // The order of the words plays no part, and one word may serve several tokens: for "ann sm"
    // and "Smith, Anna", "ann" begins "anna" and "sm" begins "smith".
    for (const std::string& token : tokens) {
        bool found = false;
        for (const std::string& word : words) {
            if (word.starts_with(token)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace quorix
