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

// The colour of the menu-bar symbol: light, as the panels of most Linux desktops are dark.
QColor trayColor();

}  // namespace TraySymbols
}  // namespace quorix
