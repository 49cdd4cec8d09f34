#include "intelligence/provider_client.h"

#include "core/reply_size_limit.h"
#include "intelligence/provider_reply.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace quorix {

namespace {

// The coroutine resumes inside the reply's finished() signal, and an aborted reply may still
// have queued events addressed to it: it is deleted from the event loop, never in place.
struct DeleteLater {
    void operator()(QObject* object) const {
        if (object) object->deleteLater();
    }
};

// Failures of the transfer itself (connection, time-out, TLS, proxy, HTTP framing), as opposed
// to the errors Qt derives from the status of a complete reply (the 2xx and 4xx codes, and
// ProtocolInvalidOperationError, which is how Qt reports a 400 answer).
bool isTransferError(QNetworkReply::NetworkError error) {
    if (error == QNetworkReply::ProtocolInvalidOperationError) {
        return false;
    }
    const int code = static_cast<int>(error);
    return (code > 0 && code < 200) || (code >= 300 && code < 400);
}

}  // namespace

ProviderClient::ProviderClient(QObject* parent) : QObject(parent) {
    network_.setAutoDeleteReplies(false);
}

QCoro::Task<ProviderOutcome<QByteArray>> ProviderClient::send(ProviderRequest request) {
    using Outcome = ProviderOutcome<QByteArray>;
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    networkRequest.setTransferTimeout(static_cast<int>(requestTimeout_.count()));
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!extraCas_.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCas_);
        networkRequest.setSslConfiguration(ssl);
    }

    const std::unique_ptr<QNetworkReply, DeleteLater> reply(network_.post(networkRequest, request.body));
    bool resourceTimedOut = false;
    QTimer resourceTimer;
    resourceTimer.setSingleShot(true);
    QPointer<QNetworkReply> watched(reply.get());
    QObject::connect(&resourceTimer, &QTimer::timeout, reply.get(), [&resourceTimedOut, watched]() {
        resourceTimedOut = true;
        if (watched) watched->abort();
    });
    resourceTimer.start(resourceTimeout_);
    const ReplySizeLimit* sizeLimit = ReplySizeLimit::watch(reply.get());

    co_await reply.get();
    resourceTimer.stop();
    if (sizeLimit->exceeded()) {
        co_return Outcome{std::unexpected(SummarizationError::replyTooLarge(sizeLimit->errorText()))};
    }

    // A reply cut off after its status line (idle time-out, the exchange limit, a dropped
    // connection) failed as a transfer, whatever status it had already announced.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && (!status.isValid() || isTransferError(error))) {
        const bool timedOut = resourceTimedOut || error == QNetworkReply::OperationCanceledError ||
                              error == QNetworkReply::TimeoutError;
        co_return Outcome{std::unexpected(SummarizationError::transferFailed(
            static_cast<int>(error), timedOut ? QStringLiteral("The request timed out.") : reply->errorString()))};
    }
    if (!status.isValid()) {
        co_return Outcome{std::unexpected(SummarizationError::invalidResponse())};
    }
    const QByteArray body = reply->readAll();
    const int statusCode = status.toInt();
    if (statusCode != 200) {
        co_return Outcome{std::unexpected(SummarizationError::apiError(
            providerHTTPErrorMessage(statusCode, llmProviderDisplayName(request.provider), providerReplyBodyText(body)),
            statusCode))};
    }
    co_return Outcome{body};
}

}  // namespace quorix
