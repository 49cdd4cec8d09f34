#pragma once

#include "core/reportable_error.h"
#include "model/store_error.h"

#include <QUuid>

#include <memory>

namespace quorix {

class Meeting;
class ModelContext;

// The meeting with this id in `context` (one row at most), or null when the context is missing,
// no meeting has that id or the fetch failed (the error is dropped).
std::shared_ptr<Meeting> fetchMeeting(const std::shared_ptr<ModelContext>& context, const QUuid& id);

// A store error as the error reporter takes it (domain "StoreError", the code's number).
ReportableError reportableStoreError(const StoreError& error);

}  // namespace quorix
