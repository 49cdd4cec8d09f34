/*
 * Delivers one save signal through a lazily created object that queues each emission to the thread
 * it lives on.
 */
#include "model/store_notifications.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace quorix {

StoreNotifications* StoreNotifications::shared() {
    static StoreNotifications* instance = [] {
        auto* notifications = new StoreNotifications();
        // Without an application object, the instance stays on the creating thread.
        if (auto* app = QCoreApplication::instance()) notifications->moveToThread(app->thread());
        return notifications;
    }();
    return instance;
}

void StoreNotifications::postDidSave() {
    QMetaObject::invokeMethod(this, [this] { emit didSave(); }, Qt::QueuedConnection);
}

}  // namespace quorix
