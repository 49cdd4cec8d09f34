/*
 * Plays the browser's part in a sign-in. Addresses arrive either through Qt's URL handler or from
 * the opener script over a loopback socket, and both ways end in open(), which records the address
 * and may fetch it. Everything runs on Qt signals, so the event loop must turn before a
 * handed-over address or a page shows up.
 */
#include "support/stand_in_browser.h"

#include <QDesktopServices>
#include <QFile>
#include <QTcpSocket>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace quorix::test {

namespace {

// Writes an executable shell script.
void writeScript(const QString& path, const QByteArray& body) {
    QFile script(path);
    if (script.open(QIODevice::WriteOnly)) script.write("#!/bin/bash\n" + body);
    // Linux refuses to run a file that is still open for writing, so it is closed first.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

StandInBrowser::StandInBrowser(QList<QSslCertificate> trusted, QObject* parent)
    : QObject(parent), trusted_(std::move(trusted)) {
    // Qt calls the handler by its name, so open must remain a slot that takes a QUrl.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    handOff_.listen(QHostAddress::LocalHost);
    connect(&handOff_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* connection = handOff_.nextPendingConnection()) {
            // Reading waits for the script to close its end, because the address may arrive in
            // several pieces.
            connect(connection, &QTcpSocket::disconnected, this, [this, connection] {
                connection->deleteLater();
                const QByteArray address = connection->readAll().trimmed();
                if (!address.isEmpty()) open(QUrl::fromEncoded(address));
            });
        }
    });
    // Needs the listener's port, so it comes after listen(). The /dev/tcp path is a bash feature,
    // not a real file.
    writeScript(opener(), QByteArray("exec 3<>/dev/tcp/127.0.0.1/") + QByteArray::number(handOff_.serverPort()) +
                              "\nprintf '%s\\n' \"$1\" >&3\n");
}

FailingOpener::FailingOpener() {
    writeScript(program(), "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
}

StandInBrowser::~StandInBrowser() {
    // The handler is registered for the whole process and would otherwise outlive this object.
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
            // Location may be relative, so it is resolved against the address that answered.
            const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            redirects_.append(target);
            fetch(target, redirectsLeft - 1);
            return;
        }
        // Also reached when the redirects run out or the request fails, so a counted page may be
        // empty.
        lastPage_ = reply->readAll();
        ++pagesLoaded_;
    });
}

}  // namespace quorix::test
