#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;

namespace quorix {

// The most bytes a reply from a peer may carry. Real replies (provider answers, integration and
// calendar pages, sign-in sessions) are tens of kilobytes; model files are downloaded to disk by
// their own reader and are not replies in this sense.
inline constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

// Holds a network reply to a size while it arrives: once the announced Content-Length or the
// bytes received so far exceed the limit, the reply is aborted, so no more of it is read into
// memory. Every reader of a peer's reply installs one before the reply finishes and checks
// exceeded() before anything else once it has (an aborted reply reports OperationCanceledError,
// which would otherwise read as a time-out or a cancel).
class ReplySizeLimit : public QObject {
    Q_OBJECT

public:
    // The limit is owned by the reply and goes with it.
    static const ReplySizeLimit* watch(QNetworkReply* reply, qint64 maxBytes = kMaxReplyBytes);

    bool exceeded() const { return exceeded_; }
    qint64 maxBytes() const { return maxBytes_; }
    // "The reply was larger than 8 MB and was not read."
    QString errorText() const;

private:
    ReplySizeLimit(QNetworkReply* reply, qint64 maxBytes);
    void check();

    QNetworkReply* reply_;
    qint64 maxBytes_;
    bool exceeded_ = false;
};

}  // namespace quorix
