#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

namespace quorix::test {

// The user's browser for sign-in tests: while alive it receives every https address the code
// opens with QDesktopServices::openUrl, fetches it, follows a 302 itself (https to the loopback
// http listener, which Qt's safe redirect policy would refuse) and keeps the final page.
class StandInBrowser : public QObject {
    Q_OBJECT

public:
    explicit StandInBrowser(QList<QSslCertificate> trusted, QObject* parent = nullptr);
    ~StandInBrowser() override;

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

    QNetworkAccessManager network_;
    QList<QSslCertificate> trusted_;
    bool follows_ = true;
    QList<QUrl> opened_;
    QList<QUrl> redirects_;
    QByteArray lastPage_;
    int pagesLoaded_ = 0;
};

}  // namespace quorix::test
