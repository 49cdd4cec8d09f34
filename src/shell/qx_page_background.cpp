/*
 * Writes the theme's background colour into a widget's palette, at once and on each appearance
 * change; the widget is the connection's context, so its destruction ends the updates.
 */
#include "shell/qx_page_background.h"

#include "shell/qx_theme.h"

#include <QPalette>
#include <QWidget>

namespace quorix {

void fillWithThemeBackground(QWidget* widget) {
    widget->setAutoFillBackground(true);
    const auto paintBackground = [widget] {
        QPalette background = widget->palette();
        background.setColor(QPalette::Window, QxTheme::shared()->color(QxColor::background));
        widget->setPalette(background);
    };
    paintBackground();
    QObject::connect(QxTheme::shared(), &QxTheme::appearanceChanged, widget, paintBackground);
}

}  // namespace quorix
