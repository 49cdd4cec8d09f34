#pragma once

#include "platform/devauth/device_owner_authenticator.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quorix {

// The app lock: Quorix's windows that show transcripts or play audio stay covered until the
// owner of the computer proves who they are, once per run, while SettingsKeys::appLockEnabled is
// true. One process-wide instance (shared(), PAM with the password dialog), main thread only.
//
// isLocked is true from creation until the first unlock() that returns true; nothing locks again.
// Attempts never overlap: a call made while one runs waits for that one and shares its answer, so
// the lock screen's automatic attempt and an Unlock press open one password dialog, not two.
class AppLockService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)

public:
    static AppLockService& shared();

    explicit AppLockService(std::shared_ptr<DeviceOwnerAuthenticator> authenticator, QObject* parent = nullptr);

    bool isLocked() const { return locked_; }
    // The words of the last failed or impossible attempt; cleared by a success.
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // Whether the lock applies now: the setting is on and the app is still locked.
    bool isGateClosed() const;

    // Authenticates and updates isLocked and errorMessage. True: the content may be shown (also
    // when the computer cannot check its owner at all; errorMessage then says why).
    QCoro::Task<bool> unlock();
    // Authenticates first; only on success stores `wanted`. Returns the value in force afterwards.
    QCoro::Task<bool> setEnabled(bool wanted);

    // Shown in the password prompt.
    static QString reason();

signals:
    void isLockedChanged();
    void errorMessageChanged();
    void attemptFinished(bool unlocked);

private:
    QCoro::Task<bool> attempt();
    void setErrorMessage(std::optional<QString> message);

    std::shared_ptr<DeviceOwnerAuthenticator> authenticator_;
    bool locked_ = true;
    bool attempting_ = false;
    std::optional<QString> errorMessage_;
};

// The words shown for an attempt that did not succeed, by what it came to.
QString appLockMessage(const DeviceAuthResult& result);

}  // namespace quorix
