/*
 * Renders an embedded SVG into a square image, turns its darkness into the opacity of one colour
 * and caches the result. pixmap() asks the cache first and calls tinted() only on a miss.
 */
#include "shell/qx_icons.h"

#include <QCache>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace quorix::QxIcons {
namespace {

QString resourcePath(const QString& name) {
    return QStringLiteral(":/qx/icons/%1.svg").arg(name);
}

QImage tinted(const QString& name, const QColor& color, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid()) {
        return image;
    }
    {
        // The inner block ends the painter before the pixels are read below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    // Ink is the darkness of each drawn pixel: black is full tint, white a hole.
    QImage result(pixels, pixels, QImage::Format_ARGB32);
    for (int y = 0; y < pixels; ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        auto* target = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < pixels; ++x) {
            // Premultiplied colours are already darkened by their alpha: half-transparent white is
            // stored as mid-grey and would count as ink if it were not converted back first.
            const QColor pixel = QColor::fromRgba(qUnpremultiply(source[x]));
            // Opaque black gives ink 1 and, with an opaque tint, alpha 255; opaque mid-grey (128)
            // gives about 0.5 and alpha 127.
            const double ink = pixel.alphaF() * (1.0 - pixel.lightnessF());
            const int alpha = static_cast<int>(std::lround(ink * color.alphaF() * 255.0));
            target[x] = qRgba(color.red(), color.green(), color.blue(), alpha);
        }
    }
    return result;
}

}  // namespace

bool exists(const QString& name) {
    return QFile::exists(resourcePath(name));
}

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
    static QCache<QString, QPixmap> cache(256);
    // Rounds up to whole pixels: size 15 at a ratio of 1.25 is 18.75, drawn as 19.
    const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
    const QString key =
        QStringLiteral("%1|%2|%3").arg(name).arg(color.rgba(), 8, 16, QLatin1Char('0')).arg(pixels);
    if (const QPixmap* cached = cache.object(key)) {
        return *cached;
    }
    auto* result = new QPixmap(QPixmap::fromImage(tinted(name, color, pixels)));
    result->setDevicePixelRatio(devicePixelRatio);
    // The cache owns the pointer once it is inserted and may delete it at any later insertion, so
    // the caller gets a copy taken beforehand; the copy shares the pixel data.
    const QPixmap copy = *result;
    cache.insert(key, result);
    return copy;
}

}  // namespace quorix::QxIcons
