/*
 * Draws status symbols from SVG resources by putting a colour into the SVG text and rendering it
 * to a transparent image. The plain icon uses that image directly; the tray icon combines two
 * renderings, a dark one spread into an outline and a light one on top. A failed rendering gives a
 * null image, which the icon functions leave out.
 */
#include "app/tray_symbols.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>

namespace quorix::TraySymbols {

QImage render(StatusSymbol symbol, const QColor& color, int pixelSize) {
    QFile file(QStringLiteral(":/tray/") + symbolName(symbol) + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray svg = file.readAll();
    // HexRgb has no alpha, so even a translucent colour is drawn opaque here.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        return {};
    }
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return image;
}

QIcon icon(StatusSymbol symbol, const QColor& color) {
    QIcon result;
    for (const int size : {18, 36}) {
        const QImage image = render(symbol, color, size);
        if (!image.isNull()) {
            result.addPixmap(QPixmap::fromImage(image));
        }
    }
    return result;
}

QColor trayColor() {
    return QColor(0xf2, 0xf2, 0xf2);
}

QColor trayOutlineColor() {
    return QColor(0x1c, 0x1c, 0x1c, 0xd0);
}

QImage renderTray(StatusSymbol symbol, int pixelSize) {
    // The ink is drawn a little smaller so the outline fits inside the slot.
    const int outline = std::max(1, pixelSize / 18);
    // At 36 pixels the outline is 2 and the ink 32; at 18 they are 1 and 16. Below 18 the division
    // gives 0, so the minimum of 1 applies.
    const int inner = pixelSize - 2 * outline;
    const QImage ink = render(symbol, trayColor(), inner);
    const QImage shadow = render(symbol, trayOutlineColor(), inner);
    if (ink.isNull() || shadow.isNull()) {
        return {};
    }
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The outline: the shape in the dark colour, moved by the outline width in eight directions.
    QImage ring(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    ring.fill(Qt::transparent);
    {
        QPainter ringPainter(&ring);
        // The step equals the outline width, so each loop takes three values, such as -2, 0 and 2;
        // the centre is skipped.
        for (int dy = -outline; dy <= outline; dy += outline) {
            for (int dx = -outline; dx <= outline; dx += outline) {
                if (dx != 0 || dy != 0) {
                    ringPainter.drawImage(outline + dx, outline + dy, shadow);
                }
            }
        }
        // Overlapping copies must not add up to a darker core than one copy.
        ringPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn keeps the ring's coverage and replaces its colour, which also brings in the
        // outline colour's alpha.
        ringPainter.fillRect(ring.rect(), trayOutlineColor());
    }
    painter.drawImage(0, 0, ring);
    painter.drawImage(outline, outline, ink);
    painter.end();
    return image;
}

QIcon trayIcon(StatusSymbol symbol) {
    QIcon result;
    for (const int size : {18, 36}) {
        const QImage image = renderTray(symbol, size);
        if (!image.isNull()) {
            result.addPixmap(QPixmap::fromImage(image));
        }
    }
    return result;
}

}  // namespace quorix::TraySymbols
