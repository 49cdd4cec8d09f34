#pragma once

#include <QDBusConnection>
#include <QObject>

namespace quorix {

// One Quorix per user: the first process owns the session-bus name "com.quorix.app"; a later
// launch asks it to show its main window and ends.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quorix.app.Application")

public:
    static constexpr const char* kServiceName = "com.quorix.app";
    static constexpr const char* kObjectPath = "/com/quorix/app";
    static constexpr const char* kInterface = "com.quorix.app.Application";

    enum class Claim {
        primary,      // this process owns the name and answers activations
        secondary,    // another process owns it
        unavailable,  // no session bus: every launch runs on its own
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    // Asks the running instance to show itself; false when it could not be reached.
    static bool activateRunningInstance(QDBusConnection bus = QDBusConnection::sessionBus());

public slots:
    Q_SCRIPTABLE void Activate();

signals:
    void activationRequested();

private:
    QDBusConnection bus_;
    bool owner_ = false;
};

}  // namespace quorix
