#pragma once

#include "shell/qx_theme.h"

#include <QWidget>

#include <memory>

class QStackedLayout;

namespace quorix {

class Meeting;
class QxButton;
class QxLabel;
class SummarizationService;

// The summary card's content while a meeting has no summary: "Processing meeting" while it is
// processed, a skeleton while any summary is being written, the service's last error with
// "Retry Summary", or "No summary generated yet." with "Generate Summary" (only for a meeting
// with statements). It follows the meeting's status (refresh()) and the service's state.
class SummaryPlaceholder : public QWidget {
    Q_OBJECT

public:
    enum class State { processing, generating, failed, none };

    SummaryPlaceholder(std::shared_ptr<Meeting> meeting, SummarizationService* summaries, QWidget* parent = nullptr);

    State state() const { return state_; }
    // Reads the meeting again (its status or statements changed).
    void refresh();

    QxButton* retryButton() const { return retry_; }
    QxButton* generateButton() const { return generate_; }
    QString errorText() const;

private:
    QWidget* makeState(const QString& symbol, QxColor symbolColor, const QString& line, QxColor lineColor,
                       const QString& detail, QxButton* button, QxLabel** lineLabel = nullptr);
    void summarize(bool clearingError);

    std::shared_ptr<Meeting> meeting_;
    SummarizationService* summaries_;
    QStackedLayout* stack_ = nullptr;
    QWidget* pages_[4] = {};
    QxLabel* error_ = nullptr;
    QxButton* retry_ = nullptr;
    QxButton* generate_ = nullptr;
    State state_ = State::none;
};

}  // namespace quorix
