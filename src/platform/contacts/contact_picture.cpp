#include "platform/contacts/contact_picture.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace quorix {

std::optional<QByteArray> downscaledPicture(const QByteArray& data, int side) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > side || size.height() > side)) {
        // The decoder scales while it reads (a JPEG never reaches full size in memory).
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    }
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG")) return std::nullopt;
    return png;
}

}  // namespace quorix
