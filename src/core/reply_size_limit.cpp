/*
 * Aborts a reply as soon as its announced length or its buffered bytes pass the limit, checking
 * whenever headers or data arrive.
 */
#include "core/reply_size_limit.h"

#include <QNetworkReply>

namespace quorix {

const ReplySizeLimit* ReplySizeLimit::watch(QNetworkReply* reply, qint64 maxBytes) {
    return new ReplySizeLimit(reply, maxBytes);
}

ReplySizeLimit::ReplySizeLimit(QNetworkReply* reply, qint64 maxBytes)
    : QObject(reply), reply_(reply), maxBytes_(maxBytes) {
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplySizeLimit::check);
    connect(reply, &QNetworkReply::readyRead, this, &ReplySizeLimit::check);
    // Headers or data may already be there, with their signals gone by.
    check();
}

void ReplySizeLimit::check() {
    if (exceeded_) return;
    const QVariant announced = reply_->header(QNetworkRequest::ContentLengthHeader);
    if ((announced.isValid() && announced.toLongLong() > maxBytes_) || reply_->bytesAvailable() > maxBytes_) {
        // Set before abort(), which emits finished(): handlers run from it must already see the
        // flag.
        exceeded_ = true;
        reply_->abort();
    }
}

QString ReplySizeLimit::errorText() const {
    // Whole-number division: 1.5 MB reads "1 MB", 512 KB falls to the KB form.
    const qint64 megabytes = maxBytes_ / (1024 * 1024);
    const QString size = megabytes > 0 ? QStringLiteral("%1 MB").arg(megabytes) : QStringLiteral("%1 KB").arg(maxBytes_ / 1024);
    return QStringLiteral("The reply was larger than %1 and was not read.").arg(size);
}

}  // namespace quorix
