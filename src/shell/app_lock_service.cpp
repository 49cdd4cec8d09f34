/*
 * Runs owner authentication as coroutines and turns each result into the lock state and an error
 * message. unlock() is the entry point and lets one attempt() run at a time; attempt() maps the
 * result to state, signals and log lines, and setEnabled() goes through unlock() before it touches
 * the stored setting. The flag attempting_ and the signal attemptFinished together let later
 * callers share the running attempt.
 */
#include "shell/app_lock_service.h"

#include "core/app_log.h"
#include "core/app_settings.h"
#include "platform/devauth/pam_device_owner_authenticator.h"
#include "shell/password_dialog.h"

#include <qcoro/qcorosignal.h>

namespace quorix {

AppLockService& AppLockService::shared() {
    // The instance is never deleted, so it stays valid for windows and coroutines that are still
    // around while the process shuts down.
    static AppLockService* instance =
        new AppLockService(std::make_shared<PamDeviceOwnerAuthenticator>(&askForPassword));
    return *instance;
}

AppLockService::AppLockService(std::shared_ptr<DeviceOwnerAuthenticator> authenticator, QObject* parent)
    : QObject(parent), authenticator_(std::move(authenticator)) {}

QString AppLockService::reason() {
    return QStringLiteral("Unlock Quorix to access your meeting transcripts and voice library.");
}

bool AppLockService::isGateClosed() const {
    return locked_ && AppSettings::read(SettingsKeys::appLockEnabled);
}

QString appLockMessage(const DeviceAuthResult& result) {
    switch (result.kind) {
    case DeviceAuthResult::Kind::failed:
        return QStringLiteral("Authentication failed");
    case DeviceAuthResult::Kind::cancelled:
        return QStringLiteral("Cancelled");
    case DeviceAuthResult::Kind::lockedOut:
        return QStringLiteral("Too many failed attempts \u2014 try your login password again later");
    case DeviceAuthResult::Kind::unavailable:
        return result.description.isEmpty() ? QStringLiteral("Authentication is not available on this computer.")
                                            : result.description;
    // These kinds have no fixed wording, so the result's own description is returned, which may be
    // empty.
    case DeviceAuthResult::Kind::success:
    case DeviceAuthResult::Kind::otherError:
        break;
    }
    return result.description;
}

void AppLockService::setErrorMessage(std::optional<QString> message) {
    // An equal message emits nothing, so two failures in a row with the same words cause one
    // errorMessageChanged.
    if (message == errorMessage_) {
        return;
    }
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

QCoro::Task<bool> AppLockService::unlock() {
    if (attempting_) {
        const bool shared = co_await qCoro(this, &AppLockService::attemptFinished);
        co_return shared;
    }
    attempting_ = true;
    auto running = attempt();
    const bool unlocked = co_await running;
    // Cleared before the signal, because a waiter resumed by attemptFinished may call unlock()
    // again. With the flag still set it would wait for a signal that has already gone out.
    attempting_ = false;
    emit attemptFinished(unlocked);
    co_return unlocked;
}

QCoro::Task<bool> AppLockService::attempt() {
    auto asking = authenticator_->authenticate(reason());
    const DeviceAuthResult result = co_await asking;
    switch (result.kind) {
    case DeviceAuthResult::Kind::success:
        // A setEnabled() call can authenticate when the app is already unlocked, and then
        // isLockedChanged must not be emitted again.
        if (locked_) {
            locked_ = false;
            emit isLockedChanged();
        }
        setErrorMessage(std::nullopt);
        qCInfo(AppLog::app()) << "App unlocked via biometrics/password";
        co_return true;
    // The message is stored before the lock opens, so handlers of isLockedChanged can already read
    // why no check took place.
    case DeviceAuthResult::Kind::unavailable:
        setErrorMessage(appLockMessage(result));
        qCCritical(AppLog::app()).noquote() << QStringLiteral("App lock unavailable: %1").arg(*errorMessage_);
        if (locked_) {
            locked_ = false;
            emit isLockedChanged();
        }
        co_return true;
    default:
        setErrorMessage(appLockMessage(result));
        qCCritical(AppLog::app()).noquote() << QStringLiteral("App lock auth failed: %1")
                                                   .arg(result.description.isEmpty() ? *errorMessage_
                                                                                     : result.description);
        co_return false;
    }
}

QCoro::Task<bool> AppLockService::setEnabled(bool wanted) {
    auto unlocking = unlock();
    if (co_await unlocking) {
        AppSettings::setValue(SettingsKeys::appLockEnabled, wanted);
        co_return wanted;
    }
    // The stored value goes back to the caller so that a switch can return to it: with false
    // stored, a cancelled request for true yields false.
    co_return AppSettings::read(SettingsKeys::appLockEnabled);
}

}  // namespace quorix
