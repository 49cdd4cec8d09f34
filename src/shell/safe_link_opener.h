#pragma once

#include <QUrl>

#include <functional>

namespace quorix {

// The one way an address that came from outside (a model reply, a calendar, a backend) is opened:
// only http and https addresses with a host, in the desktop's browser. Anything else is refused.
// Returns whether the address was handed on.
bool openSafeLink(const QUrl& url);

// Whether openSafeLink() would hand the address on.
bool isSafeLink(const QUrl& url);

// Tests replace what receives the accepted addresses (QDesktopServices by default); null restores it.
void setSafeLinkHandlerForTesting(std::function<void(const QUrl&)> handler);

}  // namespace quorix
