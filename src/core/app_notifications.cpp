/*
 * Carries the sign-in request from whichever thread posts it to the thread of the shared object.
 */
#include "core/app_notifications.h"

#include <QCoreApplication>

namespace quorix {

AppNotifications& AppNotifications::shared() {
    static AppNotifications* instance = [] {
        auto* notifications = new AppNotifications;
        if (auto* app = QCoreApplication::instance()) {
            // AutoConnection goes by the receiver's thread, so this matters when a worker thread
            // asks first.
            notifications->moveToThread(app->thread());
        }
        return notifications;
    }();
    return *instance;
}

void AppNotifications::postSignInRequired() {
    QMetaObject::invokeMethod(this, &AppNotifications::signInRequired, Qt::AutoConnection);
}

}  // namespace quorix
