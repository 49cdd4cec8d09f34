/*
 * Fills the place of a missing summary with one of four stacked pages and starts a summary on
 * request. refresh() chooses the page from the meeting's raw status and the service's state, at
 * construction, on the service's two signals and when called from outside. Both buttons lead to
 * summarize(), which starts the work without waiting for it; progress and errors come back through
 * those signals.
 */
#include "review/summary_placeholder.h"

#include "intelligence/summarization_service.h"
#include "model/meeting.h"
#include "model/meeting_processing_status.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_section_header.h"
#include "shell/qx_shimmer_skeleton.h"
#include "shell/qx_symbol.h"
#include "shell/qx_wrapped_label.h"

#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quorix {

SummaryPlaceholder::SummaryPlaceholder(std::shared_ptr<Meeting> meeting, SummarizationService* summaries, QWidget* parent)
    : QWidget(parent), meeting_(std::move(meeting)), summaries_(summaries) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new QxSectionHeader(QStringLiteral("Summary"), this));
    auto* holder = new QWidget(this);
    stack_ = new QStackedLayout(holder);
    column->addWidget(holder);

    // The positions in pages_ must match the order of State, because refresh() casts the state to
    // the stack's index: processing is 0, generating 1, failed 2 and none 3.
    pages_[0] = makeState(QStringLiteral("arrow.triangle.2.circlepath"), QxColor::warning,
                          QStringLiteral("Processing meeting"), QxColor::textPrimary,
                          QStringLiteral("Identifying speakers and generating the summary. This finishes on its own."), nullptr);
    pages_[1] = new QxShimmerSkeleton(4, 14, holder);
    // Created without a parent; makeState() gives it to its page, which then owns it.
    retry_ = new QxButton(QStringLiteral("Retry Summary"), QxButton::Style::primary);
    // The line starts empty. makeState() stores its label in error_, so that refresh() can fill in
    // the service's message.
    pages_[2] = makeState(QStringLiteral("exclamationmark.triangle"), QxColor::warning, QString(), QxColor::textPrimary,
                          QString(), retry_, &error_);
    generate_ = new QxButton(QStringLiteral("Generate Summary"), QxButton::Style::primary);
    pages_[3] = makeState(QStringLiteral("doc.text.magnifyingglass"), QxColor::textTertiary,
                          QStringLiteral("No summary generated yet."), QxColor::textSecondary,
                          QStringLiteral("Make sure an API key is configured in Settings \u2192 AI & Transcription."), generate_);
    for (QWidget* page : pages_) stack_->addWidget(page);

    connect(retry_, &QAbstractButton::clicked, this, [this] { summarize(true); });
    connect(generate_, &QAbstractButton::clicked, this, [this] { summarize(false); });
    connect(summaries_, &SummarizationService::isSummarizingChanged, this, &SummaryPlaceholder::refresh);
    connect(summaries_, &SummarizationService::errorMessageChanged, this, &SummaryPlaceholder::refresh);
    refresh();
}

QWidget* SummaryPlaceholder::makeState(const QString& symbol, QxColor symbolColor, const QString& line,
                                       QxColor lineColor, const QString& detail, QxButton* button, QxLabel** lineLabel) {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);
    column->addWidget(new QxSymbol(symbol, symbolColor, 22, page), 0, Qt::AlignHCenter);
    // The line may be a provider's error with a long address in it: it breaks anywhere.
    auto* text = new QxWrappedLabel(line, QxFont::body, lineColor, page);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    if (lineLabel) *lineLabel = text;
    if (button) {
        button->setParent(page);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    if (!detail.isEmpty()) {
        auto* caption = new QxLabel(detail, QxFont::caption, QxColor::textTertiary, page);
        caption->setWordWrap(true);
        caption->setAlignment(Qt::AlignHCenter);
        column->addWidget(caption);
    }
    return page;
}

QString SummaryPlaceholder::errorText() const { return error_ ? error_->text() : QString(); }

// The order of the tests is their priority. A meeting still being processed hides both a running
// summary and an old error, and a running summary hides the error of the attempt before it.
void SummaryPlaceholder::refresh() {
    if (meeting_->processingStatusRaw() == QLatin1String("processing")) {
        state_ = State::processing;
    } else if (summaries_->isSummarizing()) {
        state_ = State::generating;
    } else if (summaries_->errorMessage()) {
        state_ = State::failed;
        error_->setText(*summaries_->errorMessage());
    } else {
        state_ = State::none;
        // Without statements there is nothing to summarize, so only the page's text remains. This
        // is decided at each refresh, since statements may arrive later.
        generate_->setVisible(!meeting_->transcripts().empty());
    }
    stack_->setCurrentIndex(int(state_));
}

void SummaryPlaceholder::summarize(bool clearingError) {
    // refresh() shows the failed page as long as an error is set and no summary is running, so a
    // retry first removes the old one.
    if (clearingError) summaries_->setErrorMessage(std::nullopt);
    auto meeting = meeting_;
    // The service and the meeting are parameters because these live in the coroutine's frame,
    // whereas captures would die with this temporary lambda. The coroutine shares ownership of the
    // meeting and does not use the widget, so the widget may be destroyed before the summary is
    // done.
    [](SummarizationService* summaries, std::shared_ptr<Meeting> meeting) -> QCoro::Task<void> {
        auto request = summaries->summarize(std::move(meeting));
        co_await std::move(request);
    }(summaries_, std::move(meeting));
}

}  // namespace quorix
