#pragma once

#include "search/search_service.h"

#include <QDateTime>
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

class ModelContext;
class QxBadge;
class QxLabel;
class QxTextField;
class SearchText;

// What the search page is given by the window.
struct SearchViewEnvironment {
    // The store's main context, for fetching the meeting of an opened result (null: not open).
    std::shared_ptr<ModelContext> modelContext;
    // Shows the meeting with this id (in the Meetings page).
    std::function<void(const QUuid& meetingID)> openMeeting;
};

// The Search page: what the search service finds for the sidebar's text, an optional person
// filter, and the meeting of a result. A text change searches once the text has rested for
// 0.25 s (an empty text clears at once); Return in the person field searches at once.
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
    // Opens the meeting of the result at `index` (the row's click).
    void openResult(int index);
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
};

}  // namespace quorix
