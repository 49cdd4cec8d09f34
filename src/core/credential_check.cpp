#include "core/credential_check.h"

namespace quorix {

std::optional<QString> credentialProblem(const QString& credential, const QString& name) {
    for (const QChar c : credential) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || category == QChar::Other_Format) {
            // "Copy the key again" for an API key: the name's last word.
            return QStringLiteral("The %1 contains a line break or another control character. Copy the %2 "
                                  "again and paste it on its own.")
                .arg(name, name.section(QLatin1Char(' '), -1));
        }
    }
    return std::nullopt;
}

}  // namespace quorix
