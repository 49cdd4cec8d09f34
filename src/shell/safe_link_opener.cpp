/*
 * Hands an address to the desktop, or to a handler set by tests, once isSafeLink() accepts its
 * host and scheme.
 */
#include "shell/safe_link_opener.h"

#include <QDesktopServices>

namespace quorix {

namespace {

std::function<void(const QUrl&)>& handlerForTesting() {
    static std::function<void(const QUrl&)> handler;
    return handler;
}

}  // namespace

bool isSafeLink(const QUrl& url) {
    // A mailto address has no host and stops here; an ftp address with a host gets further and
    // fails on its scheme.
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool openSafeLink(const QUrl& url) {
    if (!isSafeLink(url)) {
        return false;
    }
    // An empty std::function counts as false, so setting null brings the desktop back.
    if (handlerForTesting()) {
        handlerForTesting()(url);
    } else {
        QDesktopServices::openUrl(url);
    }
    return true;
}

void setSafeLinkHandlerForTesting(std::function<void(const QUrl&)> handler) { handlerForTesting() = std::move(handler); }

}  // namespace quorix
