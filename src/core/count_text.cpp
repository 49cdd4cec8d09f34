/*
 * Joins a number and its noun; exactly 1 takes the singular, 0 and -1 the plural.
 */
#include "core/count_text.h"

namespace quorix {

QString countText(qint64 count, const QString& singular, const QString& plural) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : plural);
}

}  // namespace quorix
