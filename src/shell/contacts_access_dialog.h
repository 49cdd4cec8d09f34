#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorix {

// The consent question for the contacts folder: a dialog naming the folder, with a choice of
// folder when it is missing. Yields the folder the user allowed, or nothing when they refused.
// The application hands it to ContactsService::setAccessPrompt.
QCoro::Task<std::optional<QString>> askForContactsAccess(QString folder, bool folderExists);

}  // namespace quorix
