#pragma once

#include "intelligence/provider_request.h"
#include "intelligence/summarization_error.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>

#include <QCoroTask>

#include <chrono>
#include <expected>

namespace quorix {

// Sends provider requests over one network session. A reply with status 200 gives its body;
// any other status gives apiError with the provider's user text; a failed transfer gives
// transferFailed with the transfer's own text ("The request timed out." for either time-out),
// also when it fails after the status arrived (a body that stalls or is cut off). Neither the
// key nor the reply body is logged.
class ProviderClient : public QObject {
    Q_OBJECT

public:
    explicit ProviderClient(QObject* parent = nullptr);

    // How long a request may go without any data before it fails (60 s).
    void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }
    // How long one whole exchange may take (360 s).
    void setResourceTimeout(std::chrono::milliseconds timeout) { resourceTimeout_ = timeout; }

    // Certificates trusted in addition to the system's for the requests of this client (a
    // loopback test server's own authority); empty in the application.
    void setAdditionalCaCertificates(const QList<QSslCertificate>& certificates) { extraCas_ = certificates; }

    QCoro::Task<ProviderOutcome<QByteArray>> send(ProviderRequest request);

private:
    QNetworkAccessManager network_;
    std::chrono::milliseconds requestTimeout_{std::chrono::seconds(60)};
    std::chrono::milliseconds resourceTimeout_{std::chrono::seconds(360)};
    QList<QSslCertificate> extraCas_;
};

}  // namespace quorix
