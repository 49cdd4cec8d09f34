/*
 * Downloads the update feed in a coroutine and sorts each outcome into a body or an
 * UpdateCheckError. The address is checked before a request is made; after the wait, size,
 * redirect, missing status, other status and transfer error are tested in that order, and the
 * first that applies names the failure. The body is returned unparsed.
 */
#include "platform/updates/update_feed_client.h"

#include "core/reply_size_limit.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <QCoroNetworkReply>

#include <memory>

namespace quorix {
namespace {

// The coroutine resumes inside the reply's finished(); the reply goes from the event loop.
struct DeleteLater {
    void operator()(QObject* object) const {
        if (object) object->deleteLater();
    }
};

}  // namespace

UpdateFeedClient::UpdateFeedClient() {
    // Leaves the lifetime of replies to the unique_ptr in fetch alone.
    network_.setAutoDeleteReplies(false);
}

QCoro::Task<UpdateFeedFetch> UpdateFeedClient::fetch(QUrl url) {
    using Result = UpdateFeedFetch;
    if (!isAllowedFeedUrl(url)) {
        // The user info is removed because this text ends up in the message shown to the user.
        co_return Result{std::unexpected(
            UpdateCheckError{UpdateCheckError::Kind::insecureAddress, url.toDisplayString(QUrl::RemoveUserInfo)})};
    }
    QNetworkRequest request(url);
    // Qt 6 follows many redirects by default; the manual policy delivers the 3xx answer itself, so
    // that it can be refused below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(kTimeout.count()));
    if (!extraCas_.isEmpty()) {
        // Starts from the default configuration, so the extra authorities add to the usual ones
        // and do not replace them.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCas_);
        request.setSslConfiguration(ssl);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(network_.get(request));
    QNetworkReply* watched = reply.get();
    const ReplySizeLimit* sizeLimit = ReplySizeLimit::watch(watched, kMaxUpdateFeedBytes);

    co_await watched;

    // Comes first, so that an oversized answer is reported as such and not by the status or error
    // the reply also carries.
    if (sizeLimit->exceeded()) {
        co_return Result{std::unexpected(UpdateCheckError{UpdateCheckError::Kind::tooLarge, {}})};
    }
    const QVariant status = watched->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 300 && status.toInt() < 400) {
        co_return Result{std::unexpected(UpdateCheckError{UpdateCheckError::Kind::redirected, {}})};
    }
    // Without a status no HTTP answer arrived, as when the host is unreachable.
    if (!status.isValid()) {
        co_return Result{std::unexpected(UpdateCheckError{UpdateCheckError::Kind::transferFailed, watched->errorString()})};
    }
    // Qt also sets an error for answers such as 404; testing the status first reports the number.
    if (status.toInt() != 200) {
        co_return Result{
            std::unexpected(UpdateCheckError{UpdateCheckError::Kind::httpStatus, QString::number(status.toInt())})};
    }
    // A connection can break after status 200 has arrived; this keeps a partial body from being
    // returned as the feed.
    if (watched->error() != QNetworkReply::NoError) {
        co_return Result{std::unexpected(UpdateCheckError{UpdateCheckError::Kind::transferFailed, watched->errorString()})};
    }
    co_return Result{QByteArray(watched->readAll())};
}

}  // namespace quorix
