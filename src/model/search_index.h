#pragma once

#include "model/schema.h"

#include <QString>

#include <expected>
#include <optional>
#include <string_view>

namespace quorix {

class SqliteConnection;

// The substring index beside each folded copy: an SQLite FTS5 table with the trigram tokenizer
// over the folded column (external content, so the text is not stored twice). Triggers on insert
// and on a changed folded copy only note the row in the index's pending table
// ("<index>_pending"); `catchUp` then indexes pending rows many at a time (SearchIndexer does it
// off the saves, once they pause), since FTS5 writes its in-memory terms out as a new segment at
// every statement that touches it, which made a statement per row several times dearer than the
// row itself. A deleted or changed row leaves the index at once (or only the pending table, when
// it was not indexed yet). At every moment the index plus the pending rows are exactly the rows
// with a folded copy, whichever statement wrote them and whether or not its transaction commits.
// A `contains` whose folded needle has three characters or more reads its candidate rows from the
// index and the pending rows when they are few; the folded-copy test stays in the query, so
// results are those of the plain scan.
namespace SearchIndex {

// "<Entity>_<property>_trigrams".
QString tableName(const EntityInfo& entity, const PropertyInfo& property);
// "<index>_pending": rows of the table not in the index yet.
QString pendingTableName(const QString& index);

// Creates the missing indexes, their pending tables and the triggers (replacing those of an
// earlier layout) and fills a new index from the rows already stored (a store written before the
// indexes existed). Rows left pending stay so. Runs inside the schema transaction, after the
// folded copies are up to date.
std::expected<void, QString> prepare(SqliteConnection& connection);

// Whether any index has pending rows (a read: no write lock).
std::expected<bool, QString> anyPending(SqliteConnection& connection);

// Indexes the oldest pending rows, at most `mostRows` of each index, in the caller's write
// transaction; the number of rows taken off the pending tables (0: nothing was pending).
std::expected<int, QString> catchUp(SqliteConnection& connection, int mostRows);

// The candidate rowids for `match` in `index`: a subquery with one parameter (the match).
QString candidateRows(const QString& index);

// The index query for a folded needle: every trigram of it, all required (a superset of the rows
// containing it), or nothing when the needle is shorter than three characters.
std::optional<QString> matchQuery(std::string_view foldedNeedle);

// At most this many candidates and a `contains` is answered from the index; more, and the rows
// are scanned in the fetch's own order, where the first page of a common word comes at once.
inline constexpr int kCandidateLimit = 2000;

// Whether the index and its pending rows hold fewer than kCandidateLimit candidates for `match`.
bool hasFewCandidates(SqliteConnection& connection, const QString& index, const QString& match);

}  // namespace SearchIndex
}  // namespace quorix
