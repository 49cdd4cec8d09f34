/*
 * Sorts auth client failures into those worth retrying and those not, and words each one for
 * display without using any text from the service.
 */
#include "platform/auth_client/auth_client_error.h"

#include "core/reply_size_limit.h"

namespace quorix {

namespace {

QString transportReason(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("the connection was refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("the connection was closed");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("the server was not found");
    case QNetworkReply::TimeoutError: return QStringLiteral("the request timed out");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("the request was cancelled");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("the secure connection failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("the network is unavailable");
    // Qt's number keeps errors without their own wording distinguishable.
    default: return QStringLiteral("network error %1").arg(static_cast<int>(error));
    }
}

}  // namespace

bool AuthClientError::isTransient() const {
    switch (kind) {
    // call turns its own time-outs into TimeoutError, so they stay transient. The cancelled code
    // is what coroutines return when the client was destroyed under them.
    case Kind::transport: return networkError != QNetworkReply::OperationCanceledError;
    // 503 and 429 are worth another try; 401 and 404 are not.
    case Kind::httpStatus: return status >= 500 || status == 429;
    default: return false;
    }
}

QString AuthClientError::description() const {
    switch (kind) {
    case Kind::transport:
        return QStringLiteral("Could not reach the sign-in service: %1").arg(transportReason(networkError));
    case Kind::httpStatus: return QStringLiteral("The sign-in service answered with status %1").arg(status);
    case Kind::invalidResponse: return QStringLiteral("The sign-in service sent an answer that could not be read");
    case Kind::replyTooLarge:
        // Integer division gives whole megabytes and drops any remainder.
        return QStringLiteral("The sign-in service sent an answer larger than %1 MB").arg(kMaxReplyBytes / (1024 * 1024));
    case Kind::sessionMissing: return QStringLiteral("No session is stored");
    case Kind::verifierMissing: return QStringLiteral("No sign-in is in progress");
    }
    // Each named kind returns above; this covers a value outside the enumeration.
    return {};
}

}  // namespace quorix
