#include "model/search_indexer.h"

#include "core/app_log.h"
#include "model/search_index.h"
#include "model/sqlite_connection.h"

namespace quorix {

SearchIndexer::SearchIndexer(std::unique_ptr<SqliteConnection> connection)
    : connection_(std::move(connection)),
      lastSave_(std::chrono::steady_clock::now()),
      thread_([this](std::stop_token stop) { run(stop); }) {}

SearchIndexer::~SearchIndexer() {
    thread_.request_stop();
    thread_.join();
}

void SearchIndexer::noteSave() {
    {
        std::lock_guard lock(mutex_);
        due_ = true;
        ++saves_;
        lastSave_ = std::chrono::steady_clock::now();
    }
    wake_.notify_all();
}

void SearchIndexer::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [this] { return due_; })) {
        // Until the saves pause.
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < lastSave_ + kQuiet) {
            wake_.wait_until(lock, stop, lastSave_ + kQuiet, [] { return false; });
        }
        due_ = false;
        const std::uint64_t seen = saves_;
        while (!stop.stop_requested()) {
            if (saves_ != seen) {
                due_ = true;  // a save came in: wait for the next pause
                break;
            }
            lock.unlock();
            const bool took = indexChunk();
            lock.lock();
            if (!took) break;
        }
    }
}

bool SearchIndexer::indexChunk() {
    // Nothing pending, no write lock: a writer outside the store never meets an idle pass.
    if (auto pending = SearchIndex::anyPending(*connection_); !pending || !*pending) {
        if (!pending) qCWarning(AppLog::app()) << "Search index pass could not read the pending rows:" << pending.error();
        return false;
    }
    if (auto r = connection_->execute("BEGIN IMMEDIATE"); !r) {
        // Another program holds the store: the rows stay pending for the pass after the next save.
        qCWarning(AppLog::app()) << "Search index pass could not begin:" << r.error();
        return false;
    }
    auto taken = SearchIndex::catchUp(*connection_, kChunk);
    if (!taken) {
        qCWarning(AppLog::app()) << "Search index pass failed:" << taken.error();
        (void)connection_->execute("ROLLBACK");
        return false;
    }
    if (auto r = connection_->execute("COMMIT"); !r) {
        qCWarning(AppLog::app()) << "Search index pass could not commit:" << r.error();
        (void)connection_->execute("ROLLBACK");
        return false;
    }
    return *taken > 0;
}

}  // namespace quorix
