/*
 * Uses ownership of a session-bus name to tell the first process from later ones. A process calls
 * claim() first; on primary it exports this object, and a secondary can then call
 * activateRunningInstance(), whose bus call arrives in the owner's Activate() and leaves as a
 * signal.
 */
#include "app/single_instance.h"

#include "core/app_log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace quorix {

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

SingleInstance::~SingleInstance() {
    // Only a successful claim sets owner_, so a secondary never withdraws a name or object it did
    // not register.
    if (owner_) {
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
        bus_.unregisterService(QString::fromLatin1(kServiceName));
    }
}

SingleInstance::Claim SingleInstance::claim() {
    if (!bus_.isConnected() || bus_.interface() == nullptr) {
        qCWarning(AppLog::app()) << "No session bus; another Quorix cannot be detected";
        return Claim::unavailable;
    }
    // Without queueing, a taken name is answered at once instead of handing this process the name
    // later; refusing replacement keeps the name with its first owner.
    const auto reply = bus_.interface()->registerService(QString::fromLatin1(kServiceName),
                                                         QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qCWarning(AppLog::app()).noquote() << "Could not claim the application's bus name:" << reply.error().message();
        return Claim::unavailable;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return Claim::secondary;
    }
    owner_ = true;
    // Only slots marked Q_SCRIPTABLE are exported, which here means Activate.
    bus_.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportScriptableSlots);
    return Claim::primary;
}

bool SingleInstance::activateRunningInstance(QDBusConnection bus) {
    const QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName),
                                                             QString::fromLatin1(kObjectPath),
                                                             QString::fromLatin1(kInterface), QStringLiteral("Activate"));
    // Blocks the calling thread for up to 5000 ms; a timeout or a missing owner comes back as an
    // error message and gives false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCWarning(AppLog::app()).noquote() << "The running Quorix did not answer:" << reply.errorMessage();
        return false;
    }
    return true;
}

void SingleInstance::Activate() {
    qCInfo(AppLog::app()) << "Another launch asked for the main window";
    emit activationRequested();
}

}  // namespace quorix
