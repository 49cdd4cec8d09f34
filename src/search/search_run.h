#pragma once

#include "model/store_error.h"
#include "search/search_result.h"

#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace quorix {

class ModelContainer;

namespace SearchLimits {
inline constexpr int statementPageSize = 128;
inline constexpr int statementsKept = 100;
inline constexpr int statementsRead = statementsKept + 1;  // reading stops once this many passed
inline constexpr int summariesKept = 50;
inline constexpr int summariesFetched = summariesKept + 1;
}  // namespace SearchLimits

// Why a search gave no snapshot: it was cancelled, or the store failed (with its error).
struct SearchFailure {
    bool cancelled = false;
    StoreError storeError;
};

struct SearchRunOptions {
    // Asked before each page, before each statement and around the summary fetch; true ends the
    // search as cancelled.
    std::function<bool()> isCancelled;
    // Called on the searching thread before each statement page is read (0 for the first); tests
    // use it to save rows or to hold the search between pages.
    std::function<void(int page)> beforePage;
};

// Finds the statements and summaries whose text contains `query` (case and diacritics ignored,
// `query` used as given), the statements narrowed to those whose linked speaker's name or whose
// own label equals `speaker` (canonically equivalent forms are equal). Statements are read newest
// first in pages until 101 have passed the filter; summaries in one fetch of 51. Every page is read
// inside one read transaction, so rows saved meanwhile cannot make a statement appear twice or go
// missing. Runs on the calling thread with a context of its own; only plain values come back.
std::expected<SearchSnapshot, SearchFailure> runSearch(const ModelContainer& container, const QString& query,
                                                       const std::optional<QString>& speaker,
                                                       const SearchRunOptions& options = {});

}  // namespace quorix
