#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace quorix {

class SqliteConnection;

// Indexes the rows the saves left pending in the substring indexes (model/search_index.h), on a
// thread and a connection of its own, so a save pays for its rows and not for their trigrams.
// A pass begins once the saves have paused for kQuiet, takes kChunk rows of each index per write
// transaction (a save waits at most one chunk for the write lock) and goes back to waiting as soon
// as another save comes in. Each chunk moves its rows from the pending table into the index in one
// transaction, so quitting or crashing mid-pass loses and doubles nothing; searches read pending
// rows beside the index, so no row is missed while it waits. The first pass, for whatever an
// earlier run left pending, begins kQuiet after the store opens (or after the saves that follow).
class SearchIndexer {
public:
    static constexpr std::chrono::milliseconds kQuiet{250};
    static constexpr int kChunk = 500;

    // `connection` is used on the indexer's thread alone.
    explicit SearchIndexer(std::unique_ptr<SqliteConnection> connection);
    // Stops after the chunk in hand.
    ~SearchIndexer();
    SearchIndexer(const SearchIndexer&) = delete;
    SearchIndexer& operator=(const SearchIndexer&) = delete;

    // A save committed (any thread): rows may be pending.
    void noteSave();

private:
    void run(std::stop_token stop);
    // One chunk in its own write transaction; whether it took any rows.
    bool indexChunk();

    std::unique_ptr<SqliteConnection> connection_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool due_ = true;
    std::uint64_t saves_ = 0;
    std::chrono::steady_clock::time_point lastSave_;
    std::jthread thread_;  // last: starts once the members above exist
};

}  // namespace quorix
