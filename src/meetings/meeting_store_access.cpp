/*
 * Lets a task that waited keep only a meeting's id and look the record up anew, and puts store
 * errors in the reporter's form.
 */
#include "meetings/meeting_store_access.h"

#include "model/meeting.h"
#include "model/model_context.h"

namespace quorix {

std::shared_ptr<Meeting> fetchMeeting(const std::shared_ptr<ModelContext>& context, const QUuid& id) {
    if (!context) return nullptr;
    FetchDescriptor<Meeting> descriptor(Meeting::Fields::id == id);
    descriptor.fetchLimit = 1;
    auto rows = context->fetch(descriptor);
    // Callers simply stop or skip on null.
    if (!rows || rows->empty()) return nullptr;
    return rows->front();
}

ReportableError reportableStoreError(const StoreError& error) {
    return ReportableError{QStringLiteral("StoreError"), static_cast<qint64>(error.code), error.description()};
}

}  // namespace quorix
