#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace quorix {

// The desktop's opener program ("xdg-open" found on the PATH), or empty when there is none.
QString desktopOpenerProgram();

// Opens `address` with the opener `program` run as a process of its own, so that its exit status
// is known (QDesktopServices only knows that the program started). An opener that cannot be
// started, exits with a failure (xdg-open's "no method available" when no browser is set up) or
// crashes calls `failed` with why, on the main thread, while `context` lives. An opener still
// running is no failure: some wait until the browser they started is closed, and are left running.
// Never blocks.
void openWithDesktopOpener(const QString& program, const QUrl& address, QObject* context,
                           std::function<void(const QString& why)> failed);

}  // namespace quorix
