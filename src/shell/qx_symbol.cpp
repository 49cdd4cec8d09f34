/*
 * Shows a symbol as a label's pixmap; the colour is drawn into the pixmap, so it is made again
 * whenever the appearance changes.
 */
#include "shell/qx_symbol.h"

#include "shell/qx_icons.h"

namespace quorix {

QxSymbol::QxSymbol(const QString& symbol, QxColor color, int size, QWidget* parent)
    : QLabel(parent), symbol_(symbol), color_(color), size_(size) {
    setAlignment(Qt::AlignCenter);
    setFixedSize(size, size);
    apply();
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, &QxSymbol::apply);
}

void QxSymbol::apply() {
    setPixmap(QxIcons::pixmap(symbol_, QxTheme::shared()->color(color_), size_, devicePixelRatioF()));
}

}  // namespace quorix
