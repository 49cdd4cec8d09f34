#include "intelligence/provider_client.h"

#include "intelligence/provider_reply.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace quorix {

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

    std::unique_ptr<QNetworkReply> reply(network_.post(networkRequest, request.body));
    bool resourceTimedOut = false;
    QTimer resourceTimer;
    resourceTimer.setSingleShot(true);
    QPointer<QNetworkReply> watched(reply.get());
    QObject::connect(&resourceTimer, &QTimer::timeout, reply.get(), [&resourceTimedOut, watched]() {
        resourceTimedOut = true;
        if (watched) watched->abort();
    });
    resourceTimer.start(resourceTimeout_);

    co_await reply.get();
    resourceTimer.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError && !status.isValid()) {
        const bool timedOut = resourceTimedOut || reply->error() == QNetworkReply::OperationCanceledError ||
                              reply->error() == QNetworkReply::TimeoutError;
        co_return Outcome{std::unexpected(SummarizationError::transferFailed(
            static_cast<int>(reply->error()),
            timedOut ? QStringLiteral("The request timed out.") : reply->errorString()))};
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
