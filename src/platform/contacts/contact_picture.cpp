#include "platform/contacts/contact_picture.h"

#include "core/app_log.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>

namespace quorix {
namespace {

// The raster formats a contact's picture comes in. Any other is not decoded: a drawing (SVG) costs
// what its shapes cost whatever size its header gives.
bool isPictureFormat(const QByteArray& format) {
    return format == "jpeg" || format == "png" || format == "gif" || format == "bmp";
}

}  // namespace

std::optional<QByteArray> downscaledPicture(const QByteArray& data, int side) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is told from the bytes; the reader that told it is the one that decodes them.
    const QByteArray format = reader.format();
    if (format.isEmpty()) return std::nullopt;
    if (!isPictureFormat(format)) {
        qCWarning(AppLog::contacts()).noquote()
            << QStringLiteral("A contact picture in %1 format was skipped: only JPEG, PNG, GIF and BMP pictures are decoded")
                   .arg(QString::fromLatin1(format.toUpper()));
        return std::nullopt;
    }
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    if (qint64(size.width()) * size.height() > kMostPicturePixels) {
        qCWarning(AppLog::contacts()).noquote()
            << QStringLiteral("A contact picture of %1×%2 pixels was skipped: more than %3 pixels are not decoded")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(kMostPicturePixels);
        return std::nullopt;
    }
    if (size.width() > side || size.height() > side) {
        // The decoder scales while it reads (a JPEG never reaches full size in memory). A thin
        // strip keeps a pixel across rather than none.
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG")) return std::nullopt;
    return png;
}

std::optional<QByteArray> ContactPictureCache::downscaled(const QByteArray& data, int side) {
    const QByteArray key = QCryptographicHash::hash(data, QCryptographicHash::Sha256) + QByteArray::number(side);
    if (const std::optional<QByteArray>* kept = pictures_.object(key)) return *kept;
    std::optional<QByteArray> picture = downscaledPicture(data, side);
    pictures_.insert(key, new std::optional<QByteArray>(picture));
    return picture;
}

}  // namespace quorix
