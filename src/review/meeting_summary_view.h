#pragma once

#include "review/review_environment.h"
#include "review/speaker_tag_sheet.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace quorix {

class Meeting;
class QxBadge;
class QxLabel;
class QxUnderlineTabs;
class SummaryPlaceholder;
class SymbolButton;
class PlainTextButton;
class Transcript;
class TranscriptList;

// One meeting: title with generate, remove-connection and delete; facts (start, duration, type,
// attendees, status); the summary and transcript behind tabs, or the summary placeholder above
// the transcript while there is no summary; the copy actions; the "Tag Speaker" sheet; the two
// alerts. After every store save it reads the meeting again and, unless the Summary tab is shown,
// reloads the statements 0.25 s after the last save. Timers run on Clock::shared() through tick().
class MeetingSummaryView : public QScrollArea {
    Q_OBJECT

public:
    using OnDelete = std::function<void(std::optional<QString> message)>;
    static constexpr double kCopiedSeconds = 2.0;

    MeetingSummaryView(std::shared_ptr<Meeting> meeting, ReviewEnvironment environment, OnDelete onDelete = {},
                       QWidget* parent = nullptr);
    ~MeetingSummaryView() override;

    const std::shared_ptr<Meeting>& meeting() const { return meeting_; }

    // Derived facts.
    QStringList attendeeList() const;
    std::optional<QString> errorMessage() const { return errorMessage_; }
    int selectedTab() const { return selectedTab_; }
    void setSelectedTab(int tab);
    bool showsTabs() const { return tabs_ != nullptr; }

    // Actions.
    void generateSummary();
    void deleteMeeting();
    void removeConnection();
    void copySummaryHTML();
    void copySummaryMarkdown();
    void copyTranscript();
    void beginTagging(const std::shared_ptr<Transcript>& transcript);
    void scheduleTranscriptRefresh();
    // Runs what is due on the clock: the debounced reload and the "Copied" resets.
    void tick();

    bool showCopiedConfirmation() const { return showCopied_; }
    bool showCopiedSummaryConfirmation() const { return showCopiedSummary_; }

    // Parts, for the window and for tests.
    TranscriptList* transcriptList() const { return transcripts_; }
    SummaryPlaceholder* placeholder() const { return placeholder_; }
    SpeakerTagSheet* tagSheet() const { return sheet_; }
    SymbolButton* generateButton() const { return generate_; }
    SymbolButton* removeConnectionButton() const { return removeConnection_; }
    SymbolButton* deleteButton() const { return delete_; }
    // The alert being shown, if any (its buttons run the flows).
    QMessageBox* alert() const { return alert_; }
    // The texts of the header's facts row and attendee line, as shown.
    QStringList factTexts() const;
    QString attendeesLine() const;
    QString statusText() const;

    // As wide as the page's content laid out at ease (the facts on one line), and as narrow as it
    // can be laid out (long texts wrap, the facts go on to more lines), each with the vertical
    // scroll bar beside it: a pane beside it never squeezes it behind a sideways scroll bar.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void rebuildHeader();
    void rebuildContent();
    QString summaryShown() const;
    QWidget* summaryCards();
    QWidget* transcriptCard();
    void setErrorMessage(std::optional<QString> message);
    void onStoreSaved();
    void startCopiedFeedback(bool summary);
    void showAlert(const QString& title, const QString& text, const QString& action, std::function<void()> run);
    void updateTimer();
    void closeSheet();

    std::shared_ptr<Meeting> meeting_;
    ReviewEnvironment environment_;
    OnDelete onDelete_;
    int selectedTab_ = 0;
    std::optional<QString> errorMessage_;
    // What the summary cards were built from (empty while there is no summary).
    QString shownSummary_;
    bool showCopied_ = false;
    bool showCopiedSummary_ = false;
    std::vector<QDateTime> copiedResets_;
    std::vector<QDateTime> copiedSummaryResets_;
    QTimer ticker_;

    QWidget* page_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* header_ = nullptr;
    QxLabel* title_ = nullptr;
    SymbolButton* generate_ = nullptr;
    SymbolButton* removeConnection_ = nullptr;
    SymbolButton* delete_ = nullptr;
    QWidget* facts_ = nullptr;
    QxLabel* attendees_ = nullptr;
    QxLabel* status_ = nullptr;
    QxBadge* badge_ = nullptr;
    QWidget* content_ = nullptr;
    QxUnderlineTabs* tabs_ = nullptr;
    SummaryPlaceholder* placeholder_ = nullptr;
    TranscriptList* transcripts_ = nullptr;
    QWidget* summaryCopyButtons_ = nullptr;
    QWidget* summaryCopied_ = nullptr;
    PlainTextButton* transcriptCopy_ = nullptr;
    QPointer<SpeakerTagSheet> sheet_;
    QPointer<QMessageBox> alert_;
};

}  // namespace quorix
