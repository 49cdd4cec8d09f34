/*
 * Goes through the key character by character and stops at the first one of a refused Unicode
 * category.
 */
#include "intelligence/api_key_check.h"

namespace quorix {

std::optional<QString> apiKeyProblem(const QString& key) {
    for (const QChar c : key) {
        const auto category = c.category();
        // The format category covers invisible characters too, such as a zero-width space picked
        // up by copying.
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || category == QChar::Other_Format) {
            return QStringLiteral("The API key contains a line break or another control character. Copy the key "
                                  "again and paste it on its own.");
        }
    }
    return std::nullopt;
}

}  // namespace quorix
