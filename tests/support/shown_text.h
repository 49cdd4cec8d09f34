#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>

namespace quorix::test {

// What a widget shows of `text` in `format`: the text itself when it is plain, or what remains of
// it once Qt reads it as rich text (rich, or guessed rich as tooltips and AutoText labels do).
// Markup that Qt took shows as its effect: a tag is gone, an image is one U+FFFC character.
inline QString shownText(const QString& text, Qt::TextFormat format) {
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline QString shownText(const QLabel& label) { return shownText(label.text(), label.textFormat()); }

// A tooltip guesses its format from its text.
inline QString shownToolTip(const QString& toolTip) { return shownText(toolTip, Qt::AutoText); }

// Names as people or files might carry them, each of which rich text would turn into something else.
inline const QStringList& namesWithMarkup() {
    static const QStringList names{
        QStringLiteral(R"(<img src="file:///etc/hostname">Ada)"),
        QStringLiteral(R"(<a href="file:///etc/passwd">Bo</a>)"),
        QStringLiteral("<b>Cy</b> & Dee"),
    };
    return names;
}

}  // namespace quorix::test
