#pragma once

#include <QObject>

namespace quorix {

// The process-wide did-save signal. didSave() is emitted on the main thread, queued, after any
// context of any container saved successfully. It says only that something changed.
class StoreNotifications : public QObject {
    Q_OBJECT
public:
    // Created on first use; lives on the application's main thread.
    static StoreNotifications* shared();
    // Posts didSave() to the main thread; safe from any thread.
    void postDidSave();

signals:
    void didSave();

private:
    StoreNotifications() = default;
};

}  // namespace quorix
