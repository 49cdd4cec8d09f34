#include "core/bounded_text.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace quorix {

QString textPrefix(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    // Whether `limit` falls inside a cluster shows from the characters up to it and the one after
    // (two code units when that one is a surrogate pair).
    const QStringView head = QStringView(text).left(limit + 2);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, head);
    clusters.setPosition(limit);
    const qsizetype cut = clusters.isAtBoundary() ? limit : std::max<qsizetype>(0, clusters.toPreviousBoundary());
    return head.left(cut).toString();
}

QString boundedText(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    return textPrefix(text, limit) + QChar(0x2026);
}

}  // namespace quorix
