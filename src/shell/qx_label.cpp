/*
 * Shows plain text in a kit font and keeps its colour as a token, which applyTheme() looks up
 * again on each appearance change. setText() passes text through shownText() before QLabel gets
 * it.
 */
#include "shell/qx_label.h"

#include "shell/shown_text.h"

namespace quorix {

QxLabel::QxLabel(const QString& text, QxFont font, QxColor color, QWidget* parent)
    : QLabel(parent), color_(color) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFont(QxTheme::font(font));
    setText(text);
    applyTheme();
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { applyTheme(); });
}

void QxLabel::setText(const QString& text) { QLabel::setText(shownText(text, kShownTextLength)); }

void QxLabel::setColorToken(QxColor color) {
    if (color == color_) {
        return;
    }
    color_ = color;
    applyTheme();
}

void QxLabel::applyTheme() {
    // Starting from the present palette keeps its other roles.
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QxTheme::shared()->color(color_));
    setPalette(colours);
}

}  // namespace quorix
