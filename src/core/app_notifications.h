#pragma once

#include <QObject>

namespace quorix {

// In-process notifications between subsystems that must not link each other. Lives on the main
// thread; emitting from another thread delivers on the main thread.
class AppNotifications : public QObject {
    Q_OBJECT

public:
    // The name of the sign-in notification, for logs.
    static constexpr const char* kSignInRequired = "QuorixSignInRequired";

    static AppNotifications& shared();

    // Posted by the sign-in service when a backend call needs a signed-in user.
    void postSignInRequired();

signals:
    void signInRequired();

private:
    AppNotifications() = default;
};

}  // namespace quorix
