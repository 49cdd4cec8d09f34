#pragma once

#include "meetings/meeting_seams.h"

namespace quorix {

// Binds meeting summaries to the application's SummarizationService::shared(), looked up at each
// call (start-up installs the service before binding this).
class SummarizationServiceSummarizer final : public MeetingSummarizer {
public:
    QCoro::Task<bool> summarize(std::shared_ptr<Meeting> meeting) override;
    std::optional<QString> errorMessage() const override;
};

}  // namespace quorix
