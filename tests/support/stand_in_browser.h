#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

namespace quorix::test {

// The user's browser for sign-in tests: while alive it receives every https address the code
// opens with QDesktopServices::openUrl or hands to its stand-in opener program, fetches it, follows
// a 302 itself (https to the loopback http listener, which Qt's safe redirect policy would refuse)
// and keeps the final page.
class StandInBrowser : public QObject {
    Q_OBJECT

public:
    explicit StandInBrowser(QList<QSslCertificate> trusted, QObject* parent = nullptr);
    ~StandInBrowser() override;

    // The desktop's opener program (xdg-open) as a script that hands the address to this browser
    // over a loopback connection and exits with status 0.
    QString opener() const { return folder_.filePath(QStringLiteral("xdg-open")); }

    // When false, addresses are only recorded, not fetched (a user who never signs in).
    void setFollows(bool follows) { follows_ = follows; }

    const QList<QUrl>& openedUrls() const { return opened_; }
    // The redirect targets the browser followed, and the page bytes it got back from the last one.
    const QList<QUrl>& followedRedirects() const { return redirects_; }
    const QByteArray& lastPage() const { return lastPage_; }
    int pagesLoaded() const { return pagesLoaded_; }

public slots:
    void open(const QUrl& url);

private:
    void fetch(const QUrl& url, int redirectsLeft);

    QTemporaryDir folder_;
    QTcpServer handOff_;
    QNetworkAccessManager network_;
    QList<QSslCertificate> trusted_;
    bool follows_ = true;
    QList<QUrl> opened_;
    QList<QUrl> redirects_;
    QByteArray lastPage_;
    int pagesLoaded_ = 0;
};

// The desktop's opener program on a desktop where no browser is set up: a script that exits as
// xdg-open does then ("no method available", status 3).
class FailingOpener {
public:
    FailingOpener();
    QString program() const { return folder_.filePath(QStringLiteral("xdg-open")); }

private:
    QTemporaryDir folder_;
};

}  // namespace quorix::test
