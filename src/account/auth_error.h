#pragma once

#include "core/reportable_error.h"

#include <QString>

namespace quorix {

// A failed interactive sign-in step of the session service.
struct AuthError {
    enum class Kind { authFailed, taskCancelled };

    Kind kind = Kind::authFailed;
    QString message;

    static AuthError authFailed(QString message) { return {Kind::authFailed, std::move(message)}; }
    // The wait was cut off (a newer waiter, or the sign-in was given up).
    static AuthError taskCancelled() { return {Kind::taskCancelled, {}}; }

    // "Sign-in failed: " followed by the message; "Sign-in was cancelled" for a cancellation.
    QString description() const;
    ReportableError reportable() const;
};

}  // namespace quorix
