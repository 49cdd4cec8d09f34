#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace quorix {

// What one device-owner authentication came to.
struct DeviceAuthResult {
    enum class Kind {
        success,
        failed,       // a wrong password
        cancelled,    // the user closed the password prompt
        lockedOut,    // too many attempts: the system refuses for now
        unavailable,  // the computer cannot check its owner at all (no account entry); known before any prompt
        otherError,   // any other refusal; `description` says what
    };
    Kind kind = Kind::failed;
    // The system's own words for what happened (empty on success and cancellation).
    QString description;

    static DeviceAuthResult ok() { return {Kind::success, {}}; }
};

// Asks the person at the computer to prove they are its owner. Main thread; each call is one
// attempt with its own prompt, and the caller keeps attempts from overlapping.
class DeviceOwnerAuthenticator {
public:
    virtual ~DeviceOwnerAuthenticator() = default;
    // `reason` is shown in the prompt.
    virtual QCoro::Task<DeviceAuthResult> authenticate(QString reason) = 0;
};

}  // namespace quorix
