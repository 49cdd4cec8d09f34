#pragma once

#include "core/reportable_error.h"

#include <QString>

#include <expected>

namespace quorix {

// Where the application stands as a login item, numbered as the settings' status table numbers it.
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// Why registering or unregistering failed; `detail` names the path and the system's reason.
struct LoginItemError {
    enum class Kind { folderNotCreated = 1, writeFailed, removeFailed };
    Kind kind;
    QString detail;

    QString description() const;
    ReportableError reportable() const;
};

// The application as something the desktop starts at login. Main thread.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() const = 0;
    virtual std::expected<void, LoginItemError> registerItem() = 0;
    // Removing a registration that is not there succeeds.
    virtual std::expected<void, LoginItemError> unregisterItem() = 0;
};

}  // namespace quorix
