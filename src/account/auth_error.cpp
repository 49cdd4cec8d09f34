/*
 * Turns a sign-in failure into display text and a report whose number is its kind's position in
 * the enum.
 */
#include "account/auth_error.h"

namespace quorix {

QString AuthError::description() const {
    if (kind == Kind::taskCancelled) return QStringLiteral("Sign-in was cancelled");
    return QStringLiteral("Sign-in failed: ") + message;
}

ReportableError AuthError::reportable() const {
    return {QStringLiteral("AuthError"), static_cast<qint64>(kind), description()};
}

}  // namespace quorix
