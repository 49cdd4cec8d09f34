/*
 * Counts the transcripts created since local midnight, compared in UTC; there is no upper limit,
 * so one stamped after `now` counts too.
 */
#include "app/transcripts_today.h"

#include "model/fetch_descriptor.h"
#include "model/model_context.h"
#include "model/transcript.h"

namespace quorix {

QDateTime startOfLocalDay(const QDateTime& now) {
    return now.toLocalTime().date().startOfDay().toUTC();
}

std::expected<qint64, StoreError> countTranscriptsToday(ModelContext& context, const QDateTime& now) {
    return context.fetchCount(FetchDescriptor<Transcript>(Transcript::Fields::createdAt >= startOfLocalDay(now)));
}

}  // namespace quorix
