#pragma once

#include "platform/updates/update_feed.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quorix {

// The body of the feed, or why it was not read. (A struct around the expected: g++ 12 cannot
// instantiate a coroutine task of a bare std::expected.)
struct UpdateFeedFetch {
    std::expected<QByteArray, UpdateCheckError> value;
};

// Fetches the update feed with one GET: only an allowed address (isAllowedFeedUrl), no
// redirects, at most kMaxUpdateFeedBytes (a larger answer is cut off and refused).
class UpdateFeedClient {
public:
    UpdateFeedClient();

    QCoro::Task<UpdateFeedFetch> fetch(QUrl url);

    // Extra certificate authorities to trust (tests' loopback servers).
    void setAdditionalCaCertificates(const QList<QSslCertificate>& certificates) { extraCas_ = certificates; }

    static constexpr std::chrono::milliseconds kTimeout{30000};

private:
    QNetworkAccessManager network_;
    QList<QSslCertificate> extraCas_;
};

}  // namespace quorix
