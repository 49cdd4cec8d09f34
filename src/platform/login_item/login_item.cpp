/*
 * Turns a login item failure into readable text and into a reportable error carrying that same
 * text.
 */
#include "platform/login_item/login_item.h"

namespace quorix {

QString LoginItemError::description() const {
    switch (kind) {
    case Kind::folderNotCreated:
        return QStringLiteral("Could not create the autostart folder: ") + detail;
    case Kind::writeFailed:
        return QStringLiteral("Could not write the autostart entry: ") + detail;
    case Kind::removeFailed:
        return QStringLiteral("Could not remove the autostart entry: ") + detail;
    }
    // Reached only when kind holds a value outside the enumerators.
    return detail;
}

ReportableError LoginItemError::reportable() const {
    // The code is the enumerator's number, so writeFailed reports 2.
    return {QStringLiteral("LoginItemError"), static_cast<qint64>(kind), description()};
}

}  // namespace quorix
