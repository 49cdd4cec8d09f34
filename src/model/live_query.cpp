/*
 * Makes every live query fetch again after a save.
 */
#include "model/live_query.h"

#include "model/store_notifications.h"

namespace quorix {

LiveQueryBase::LiveQueryBase(QObject* parent) : QObject(parent) {
    // With `this` as context object, Qt ends the connection when the query is destroyed.
    connect(StoreNotifications::shared(), &StoreNotifications::didSave, this, [this] { refresh(); });
}

}  // namespace quorix
