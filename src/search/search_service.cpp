/*
 * Runs searches on the thread pool and publishes their outcome through change signals. Two things
 * keep an old search away from the state: requestID_, raised by each search() and clear(), decides
 * whose outcome counts, and the flag in running_ tells the pool work to stop early. The flag only
 * saves work; the number is what guards against a search that finishes anyway.
 */
#include "search/search_service.h"

#include "core/app_log.h"
#include "core/error_reporter.h"
#include "core/pool_task.h"
#include "model/model_container.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace quorix {
namespace {

void reportSearchFailure(const StoreError& error) {
    reportError(ReportableError{QStringLiteral("StoreError"), static_cast<qint64>(error.code), error.description()},
                QStringLiteral("search"));
}

}  // namespace

// Made on first use and never deleted, so it is not torn down with other statics at exit.
SearchService& SearchService::shared() {
    static SearchService* instance = new SearchService();
    return *instance;
}

SearchService::SearchService(QObject* parent) : QObject(parent) {}

void SearchService::configure(SearchEnvironment environment) {
    environment_ = std::move(environment);
}

// Drops only this side's reference; the search on the pool holds its own and still sees the raised
// flag.
void SearchService::cancelRunning() {
    if (running_) {
        running_->store(true);
        running_.reset();
    }
}

// The parameters are taken by value because the coroutine outlives the call expression when it
// suspends. Earlier results stay in place while a new search runs.
QCoro::Task<> SearchService::search(QString query, std::optional<QString> speaker, CancellationFlag awaiting) {
    const quint64 request = ++requestID_;
    setErrorMessage(std::nullopt);
    cancelRunning();
    setIsSearching(false);
    setIsResultsTruncated(false);
    if (query.trimmed().isEmpty()) {
        setResults({});
        co_return;
    }
    const std::shared_ptr<ModelContainer> container = environment_.container ? environment_.container() : nullptr;
    if (!container) {
        co_return;
    }
    setIsSearching(true);
    // A new flag for each run, so raising the old one cannot stop this search.
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    running_ = cancelled;
    SearchRunOptions options;
    options.isCancelled = [cancelled, awaiting] { return cancelled->load() || (awaiting && awaiting->load()); };
    options.beforePage = beforePage_;
    QFuture<std::expected<SearchSnapshot, SearchFailure>> future =
        runOnPool([container, query, speaker, options] { return runSearch(*container, query, speaker, options); });
    // The service may be destroyed during the wait. The guard has to be made before it, and no
    // member may be touched until it is checked.
    QPointer<SearchService> self(this);
    const std::expected<SearchSnapshot, SearchFailure> outcome = co_await future;
    if (self == nullptr) {
        co_return;
    }
    // If search 4 returns after search 5 has begun, 5 differs from 4 and its outcome is dropped.
    const bool current = requestID_ == request && !(awaiting && awaiting->load());
    if (current && outcome) {
        setResults(outcome->results);
        setIsResultsTruncated(outcome->hitLimit);
    } else if (current && !outcome.error().cancelled) {
        setResults({});
        setErrorMessage(QStringLiteral("Search failed: ") + outcome.error().storeError.description());
        qCWarning(AppLog::app()) << "Search failed:" << outcome.error().storeError.description();
        (environment_.report ? environment_.report : reportSearchFailure)(outcome.error().storeError);
    }
    // Looks at the number alone: a call cancelled through awaiting must still end the searching
    // state, while a superseded one must leave the newer search's state as it is.
    if (requestID_ == request) {
        setIsSearching(false);
        running_.reset();
    }
}

void SearchService::clear() {
    ++requestID_;
    setErrorMessage(std::nullopt);
    cancelRunning();
    setIsSearching(false);
    setResults({});
    setIsResultsTruncated(false);
}

void SearchService::setIsSearching(bool value) {
    if (isSearching_ == value) return;
    isSearching_ = value;
    emit isSearchingChanged(value);
}

void SearchService::setIsResultsTruncated(bool value) {
    if (isResultsTruncated_ == value) return;
    isResultsTruncated_ = value;
    emit isResultsTruncatedChanged(value);
}

void SearchService::setResults(std::vector<SearchResult> results) {
    // Lists are not compared, so replacing results signals even if the same hits come back; only
    // empty after empty stays silent.
    if (results.empty() && results_.empty()) return;
    results_ = std::move(results);
    emit resultsChanged();
}

void SearchService::setErrorMessage(std::optional<QString> message) {
    if (errorMessage_ == message) return;
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

}  // namespace quorix
