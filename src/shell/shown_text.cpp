/*
 * Fills the count into one fixed phrase; zero is not special and gives "and 0 more".
 */
#include "shell/shown_text.h"

namespace quorix {

QString moreEntriesText(qsizetype hidden) { return QStringLiteral("and %1 more").arg(hidden); }

}  // namespace quorix
