#include "shell/qx_label.h"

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

void QxLabel::setColorToken(QxColor color) {
    if (color == color_) {
        return;
    }
    color_ = color;
    applyTheme();
}

void QxLabel::applyTheme() {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QxTheme::shared()->color(color_));
    setPalette(colours);
}

}  // namespace quorix
