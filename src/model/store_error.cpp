/*
 * Turns an error code into a fixed phrase and adds the carried message after a colon when there is
 * one: saveFailed with an empty message reads just "save failed".
 */
#include "model/store_error.h"

namespace quorix {

QString StoreError::description() const {
    QString kind;
    switch (code) {
    case Code::openFailed: kind = QStringLiteral("store could not be opened"); break;
    case Code::schemaMismatch: kind = QStringLiteral("store has an unsupported schema"); break;
    case Code::saveFailed: kind = QStringLiteral("save failed"); break;
    case Code::fetchFailed: kind = QStringLiteral("fetch failed"); break;
    case Code::invalidRequest: kind = QStringLiteral("invalid store request"); break;
    }
    return message.isEmpty() ? kind : kind + QStringLiteral(": ") + message;
}

}  // namespace quorix
