#include "support/stand_in_browser.h"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace quorix::test {

StandInBrowser::StandInBrowser(QList<QSslCertificate> trusted, QObject* parent)
    : QObject(parent), trusted_(std::move(trusted)) {
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

StandInBrowser::~StandInBrowser() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void StandInBrowser::open(const QUrl& url) {
    opened_.append(url);
    if (follows_) fetch(url, 5);
}

void StandInBrowser::fetch(const QUrl& url, int redirectsLeft) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (url.scheme() == QLatin1String("https")) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(trusted_);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = network_.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, redirectsLeft] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400 && redirectsLeft > 0) {
            const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            redirects_.append(target);
            fetch(target, redirectsLeft - 1);
            return;
        }
        lastPage_ = reply->readAll();
        ++pagesLoaded_;
    });
}

}  // namespace quorix::test
