#pragma once

#include "model/live_query.h"
#include "review/meeting_summary_view.h"
#include "review/merge_picker_view.h"
#include "review/review_environment.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;
class QSplitter;
class QToolButton;

namespace quorix {

class Meeting;
class QxBadge;
class QxLabel;

// The Meetings page: every meeting of the store, newest first (a live query), filtered by the
// typed text (case-insensitive containment in the title, an attendee or the summary), the selected
// meeting's detail page beside the list, the Consolidate menu (five periods), and each row's
// "Merge with…" (the merge picker, then a new summary of the target) and "Delete Meeting".
class MeetingHistoryView : public QWidget {
    Q_OBJECT

public:
    enum class ConsolidateScope { today, last24h, last7days, last30days, allTime };
    static QString label(ConsolidateScope scope);
    static QString logTag(ConsolidateScope scope);
    // Where a run of the scope starts when it ends at `now` (local calendar day for today).
    static QDateTime windowStart(ConsolidateScope scope, const QDateTime& now);
    // The row's second line: the summary's first line up to one line's length, else the status or
    // the meeting type.
    static QString secondLine(const Meeting& meeting);
    static bool matchesSearch(const Meeting& meeting, const QString& searchText);

    explicit MeetingHistoryView(ReviewEnvironment environment, QWidget* parent = nullptr);
    ~MeetingHistoryView() override;

    std::vector<std::shared_ptr<Meeting>> filteredMeetings() const;
    void setSearchText(const QString& text);
    std::shared_ptr<Meeting> selectedMeeting() const { return selected_; }
    void select(const std::shared_ptr<Meeting>& meeting);
    std::optional<QString> errorMessage() const { return errorMessage_; }

    void runConsolidation(ConsolidateScope scope);
    // The row menu's actions: they open the picker or the alert.
    void beginMerge(const std::shared_ptr<Meeting>& target);
    void confirmDeletion(const std::shared_ptr<Meeting>& meeting);
    void deleteMeeting(const std::shared_ptr<Meeting>& meeting);
    void mergeMeetings(const std::shared_ptr<Meeting>& target, const std::vector<std::shared_ptr<Meeting>>& sources);

    QListWidget* list() const { return list_; }
    MeetingSummaryView* detail() const { return detail_; }
    MergePickerView* mergePicker() const { return picker_; }
    QMessageBox* alert() const { return alert_; }
    QToolButton* consolidateButton() const { return consolidate_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reloadList();
    // Widens the list pane, between its ideal and its widest, until the newest rows show their
    // whole titles beside their dates, but only into the width the page beside it does not need
    // for its content; once the user has moved the divider, the pane is theirs.
    void fitListPane();
    void showDetail();
    void refreshEmptyState();
    void setErrorMessage(std::optional<QString> message);

    ReviewEnvironment environment_;
    std::unique_ptr<LiveQuery<Meeting>> meetings_;
    QString searchText_;
    std::shared_ptr<Meeting> selected_;
    std::optional<QString> errorMessage_;
    QxBadge* badge_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QListWidget* list_ = nullptr;
    QSplitter* split_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QxLabel* emptyTitle_ = nullptr;
    QxLabel* emptyHint_ = nullptr;
    QToolButton* consolidate_ = nullptr;
    QPointer<MeetingSummaryView> detail_;
    QPointer<MergePickerView> picker_;
    std::shared_ptr<Meeting> mergeTarget_;
    QPointer<QMessageBox> alert_;
    bool updatingList_ = false;
    bool dividerMoved_ = false;
};

}  // namespace quorix
