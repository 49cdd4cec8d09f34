#include "core/credential_check.h"

namespace quorix {

std::optional<QString> credentialProblem(const QString& credential, const QString& name) {
    for (const QChar c : credential) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || category == QChar::Other_Format) {
            return QStringLiteral("The %1 contains a line break or another control character. Copy the %1 "
                                  "again and paste it on its own.")
                .arg(name);
        }
    }
    return std::nullopt;
}

}  // namespace quorix
