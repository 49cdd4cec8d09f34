/*
 * Forwards both calls to whichever SummarizationService is shared at that moment and keeps no
 * state, so errorMessage() reports what that service currently holds.
 */
#include "meetings/summarization_service_summarizer.h"

#include "intelligence/summarization_service.h"

namespace quorix {

QCoro::Task<bool> SummarizationServiceSummarizer::summarize(std::shared_ptr<Meeting> meeting) {
    co_return co_await SummarizationService::shared().summarize(std::move(meeting));
}

std::optional<QString> SummarizationServiceSummarizer::errorMessage() const {
    return SummarizationService::shared().errorMessage();
}

}  // namespace quorix
