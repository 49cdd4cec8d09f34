#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace quorix {

// The application's own symbols, drawn from the SVG files embedded under ":/qx/icons/" and
// named like the symbols the pages ask for ("calendar", "chevron.right", ...).
//
// Symbols are drawn in black on a transparent ground; black becomes the tint and white parts
// become holes, so a filled symbol keeps its cut-outs in any colour.
namespace QxIcons {

// True when a symbol of that name is embedded.
bool exists(const QString& name);

// The symbol tinted with `color` at `size` × `size` device-independent pixels. An unknown name
// gives a transparent pixmap of that size, so a missing symbol leaves a gap rather than a crash.
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);

}  // namespace QxIcons
}  // namespace quorix
