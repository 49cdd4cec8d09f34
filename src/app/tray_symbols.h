#pragma once

#include "app/status_menu_model.h"

#include <QColor>
#include <QIcon>
#include <QImage>

namespace quorix {

// The monochrome symbols of the menu-bar item and the menu, drawn from our own SVG files
// (":/tray/<symbol name>.svg") in one colour, like template images.
namespace TraySymbols {

// The symbol drawn at 18 x 18 and at twice that size for high-density screens.
QIcon icon(StatusSymbol symbol, const QColor& color);
// One rendering, for tests and screenshots; a null image when the symbol's file is missing.
QImage render(StatusSymbol symbol, const QColor& color, int pixelSize);

// The colour of the tray symbol's ink: light, as the panels of most Linux desktops are dark.
QColor trayColor();
// The colour of the outline around the ink, which keeps the symbol readable on a light panel.
QColor trayOutlineColor();

// The tray symbol: light ink inside a dark outline, readable on light and dark panels alike
// (the panel's colour cannot be read). Drawn at 18 x 18 and 36 x 36.
QIcon trayIcon(StatusSymbol symbol);
// One rendering of the tray symbol; a null image when the symbol's file is missing.
QImage renderTray(StatusSymbol symbol, int pixelSize);

}  // namespace TraySymbols
}  // namespace quorix
