#include "shell/shown_text.h"

#include "core/text_prefix.h"

namespace quorix {

QString shownText(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    return textPrefix(text, limit) + QChar(0x2026);
}

QString moreEntriesText(qsizetype hidden) { return QStringLiteral("and %1 more").arg(hidden); }

}  // namespace quorix
