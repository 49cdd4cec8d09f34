#pragma once

#include "search/search_service.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace quorix {

class Meeting;
class ModelContext;
class QxBadge;
class QxLabel;
class QxTextField;
class SearchText;

// What the search page is given by the window.
struct SearchViewEnvironment {
    // Builds the meeting detail page for the sheet; `onDelete` gets none before the meeting is
    // deleted and the failure text if that fails.
    using MeetingDetailFactory =
        std::function<QWidget*(std::shared_ptr<Meeting> meeting, std::function<void(std::optional<QString>)> onDelete)>;

    // The store's main context, for fetching the meeting of an opened result (null: not open).
    std::shared_ptr<ModelContext> modelContext;
    // The meeting detail shown in the sheet (empty: the sheet says it is not available).
    MeetingDetailFactory meetingDetail;
};

// The Search page: what the search service finds for the sidebar's text, an optional person
// filter, and the meeting of a result in a sheet over the results (its title, "Done", the detail
// page). A text change searches once the text has rested for 0.25 s (an empty text clears at
// once); Return in the person field searches at once. The sheet leaves the text, the filter and
// the list's scroll as they were; Done, Escape and a deletion from the detail close it.
class SearchView : public QWidget {
    Q_OBJECT

public:
    enum class ContentState { searching, noResults, results, hint };

    static constexpr double debounceSeconds = 0.25;
    static constexpr int minimumPageWidth = 500;
    static constexpr int minimumPageHeight = 400;

    SearchView(SearchText* searchText, SearchService* service, SearchViewEnvironment environment,
               QWidget* parent = nullptr);
    ~SearchView() override;

    ContentState contentState() const { return contentState_; }
    bool isFilterRowShown() const { return showFilters_; }
    // The text the error badge shows, or none while it is hidden.
    std::optional<QString> shownError() const;
    QString speakerFilter() const;
    void setSpeakerFilter(const QString& text);
    // The text of the no-results placeholder, the filter row's count and the truncation line.
    QString noResultsText() const;
    QString resultCountText() const;
    std::optional<QString> truncationText() const;
    // The rows listed now, in order.
    QList<QWidget*> resultRows() const;

    // Shows or hides the filter row (the header's "Filters" button).
    void toggleFilters();
    // Return in the person field: searches at once with the current text and filter.
    void searchNow();
    // Opens the meeting of the result at `index` in the sheet (the row's click).
    void openResult(int index);
    // The meeting the sheet shows and the sheet itself, while it is open.
    std::shared_ptr<Meeting> presentedMeeting() const { return presentedMeeting_; }
    QDialog* meetingSheet() const { return sheet_; }
    // Starts the waiting search once the text has rested long enough by the shared clock; the
    // page's timer calls it, tests call it after moving a manual clock.
    void fireDueSearch();

private:
    void onSearchTextChanged();
    void startDelayedSearch();
    void refreshContent();
    void refreshError();
    void rebuildRows();
    void applyFilterRowVisibility(bool animated);
    std::optional<QString> filterForSearch() const;
    void presentMeeting(std::shared_ptr<Meeting> meeting);
    void closeMeetingSheet();

    QPointer<SearchText> searchText_;
    QPointer<SearchService> service_;
    SearchViewEnvironment environment_;

    bool showFilters_ = false;
    std::optional<QString> errorMessage_;
    ContentState contentState_ = ContentState::hint;
    // The delayed search: when the text last changed, and the flag that cancels its search.
    std::optional<qint64> pendingSince_;  // on Clock::monotonicMs()
    SearchService::CancellationFlag delayed_;

    QTimer* debounce_;
    QWidget* filterRow_;
    QPropertyAnimation* filterAnimation_;
    QxTextField* filterField_;
    QxLabel* countLabel_;
    QWidget* errorHost_;
    QxBadge* errorBadge_;
    QStackedWidget* content_;
    QWidget* searchingPage_;
    QWidget* noResultsPage_;
    QxLabel* noResultsTitle_;
    QWidget* resultsPage_;
    QVBoxLayout* rowsLayout_;
    QList<QWidget*> rows_;    // the result rows
    QList<QWidget*> listed_;  // the rows and the dividers between them
    QxLabel* truncationLabel_;
    QWidget* hintPage_;
    std::shared_ptr<Meeting> presentedMeeting_;
    QPointer<QDialog> sheet_;
};

}  // namespace quorix
