/*
 * Builds a flat button whose icon and style sheet come from one repaint step, run once at creation
 * and again on each appearance change, so theme colours are looked up afresh each time.
 */
#include "people/symbol_button.h"

#include "shell/qx_icons.h"

#include <QPushButton>

namespace quorix {

QPushButton* makeSymbolButton(const QString& symbol, const QString& text, QxFont font, QxColor color,
                              QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(QxTheme::font(font));
    button->setIconSize(QSize(16, 16));
    // Captures by value because it outlives this call as the signal's slot.
    const auto paint = [button, symbol, color] {
        const QColor ink = QxTheme::shared()->color(color);
        if (!symbol.isEmpty()) button->setIcon(QIcon(QxIcons::pixmap(symbol, ink, 16, button->devicePixelRatioF())));
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; "
                                             "text-align: left; padding: 2px 0; } "
                                             "QPushButton:disabled { color: %2; }")
                                  .arg(ink.name(), QxTheme::shared()->color(QxColor::textTertiary).name()));
    };
    paint();
    // The button is the connection's context, so the connection ends when the button is destroyed.
    QObject::connect(QxTheme::shared(), &QxTheme::appearanceChanged, button, paint);
    return button;
}

}  // namespace quorix
