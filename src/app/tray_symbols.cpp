#include "app/tray_symbols.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace quorix::TraySymbols {

QImage render(StatusSymbol symbol, const QColor& color, int pixelSize) {
    QFile file(QStringLiteral(":/tray/") + symbolName(symbol) + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray svg = file.readAll();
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

}  // namespace quorix::TraySymbols
