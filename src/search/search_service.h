#pragma once

#include "search/search_result.h"
#include "search/search_run.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class ModelContainer;

// What the search service needs from the application.
struct SearchEnvironment {
    // The store, or null while it is not open (a search then does nothing).
    std::function<std::shared_ptr<ModelContainer>()> container;
    // Reports a failed search (category "search"); the error reporter unless replaced.
    std::function<void(const StoreError&)> report;
};

// Searches statements and summaries for the search page and holds the outcome. One instance,
// main thread; the store work of each search runs on the thread pool with a context of its own.
// A newer call always wins: the outcome of a superseded, cleared or cancelled search never
// reaches the state.
class SearchService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(bool isResultsTruncated READ isResultsTruncated NOTIFY isResultsTruncatedChanged)

public:
    // A flag the caller raises to cancel the search it awaits.
    using CancellationFlag = std::shared_ptr<std::atomic_bool>;

    static SearchService& shared();
    explicit SearchService(QObject* parent = nullptr);

    void configure(SearchEnvironment environment);

    bool isSearching() const { return isSearching_; }
    bool isResultsTruncated() const { return isResultsTruncated_; }
    const std::vector<SearchResult>& results() const { return results_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // Searches for `query` as given (a blank query empties the results), statements narrowed to
    // `speaker` when given. Returns once the outcome is handled. Raising `awaiting` cancels this
    // call: its search stops and its outcome is dropped.
    QCoro::Task<> search(QString query, std::optional<QString> speaker, CancellationFlag awaiting = {});
    // Empties the results and abandons any running search.
    void clear();

    // Tests: called on the searching thread before each statement page.
    void setBeforePageForTesting(std::function<void(int page)> beforePage) { beforePage_ = std::move(beforePage); }

signals:
    void isSearchingChanged(bool isSearching);
    void isResultsTruncatedChanged(bool isResultsTruncated);
    void resultsChanged();
    void errorMessageChanged();

private:
    void setIsSearching(bool value);
    void setIsResultsTruncated(bool value);
    void setResults(std::vector<SearchResult> results);
    void setErrorMessage(std::optional<QString> message);
    void cancelRunning();

    SearchEnvironment environment_;
    bool isSearching_ = false;
    bool isResultsTruncated_ = false;
    std::vector<SearchResult> results_;
    std::optional<QString> errorMessage_;
    quint64 requestID_ = 0;
    CancellationFlag running_;  // the background search in progress
    std::function<void(int page)> beforePage_;
};

}  // namespace quorix
