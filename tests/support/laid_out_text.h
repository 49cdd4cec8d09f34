#pragma once

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace quorix::test {

// The lines of a selectable label's text as its document lays them out now, that is as its next
// paint draws them, the width of the widest and the height of them all.
struct LaidOutText {
    QStringList lines;
    qreal widest = 0;
    qreal height = 0;
};

inline LaidOutText laidOutText(const QLabel& label) {
    LaidOutText text;
    const auto* document = label.findChild<QTextDocument*>();
    if (document == nullptr) return text;
    text.height = document->documentLayout()->documentSize().height();  // finishes a layout left for later
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int index = 0; index < layout->lineCount(); ++index) {
            const QTextLine line = layout->lineAt(index);
            text.lines << block.text().mid(line.textStart(), line.textLength());
            text.widest = std::max(text.widest, line.naturalTextWidth());
        }
    }
    return text;
}

}  // namespace quorix::test
