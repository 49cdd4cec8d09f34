#pragma once

#include "platform/devauth/device_owner_authenticator.h"

#include <functional>
#include <optional>

namespace quorix {

// The login user's password checked by PAM, as the desktop's screen locker checks it. The password
// comes from `prompt` (the application's own modal dialog, echo off); PAM runs on a worker thread
// with the service "quorix" (a system without /etc/pam.d/quorix uses its "other" stack).
//
// Results: a user without an account entry is `unavailable`, before any prompt (the computer
// cannot check its owner). Then: no answer from the prompt is `cancelled`; PAM_SUCCESS `success`;
// PAM_AUTH_ERR `failed`; PAM_MAXTRIES `lockedOut`; every other code (PAM_AUTHINFO_UNAVAIL and
// PAM_USER_UNKNOWN included) and a failed pam_start `otherError` with pam_strerror's text: once
// a password was typed, only PAM_SUCCESS lets the user in.
class PamDeviceOwnerAuthenticator final : public DeviceOwnerAuthenticator {
public:
    // Returns the password, or nothing when the user cancelled.
    using PasswordPrompt = std::function<QCoro::Task<std::optional<QString>>(QString reason)>;

    struct Options {
        QString service = QStringLiteral("quorix");
        // A folder of PAM stacks to use instead of the system's (pam_start_confdir); empty: the system's.
        QString configFolder;
        // The account to check; empty: the user running the process.
        QString user;
    };

    PamDeviceOwnerAuthenticator(PasswordPrompt prompt, Options options);
    explicit PamDeviceOwnerAuthenticator(PasswordPrompt prompt);

    QCoro::Task<DeviceAuthResult> authenticate(QString reason) override;

    // The PAM part alone, blocking: checks `password` for `user` (what the worker runs).
    static DeviceAuthResult check(const Options& options, const QString& user, QByteArray password);

private:
    PasswordPrompt prompt_;
    Options options_;
};

}  // namespace quorix
