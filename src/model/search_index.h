#pragma once

#include "model/schema.h"

#include <QString>

#include <expected>
#include <optional>
#include <string_view>

namespace quorix {

class SqliteConnection;

// The substring index beside each folded copy: an SQLite FTS5 table with the trigram tokenizer
// over the folded column (external content, so the text is not stored twice), kept in step with
// its table by triggers on insert, on a changed folded copy and on delete. A `contains` whose
// folded needle has three characters or more reads its candidate rows from the index when they
// are few; the folded-copy test stays in the query, so results are those of the plain scan.
namespace SearchIndex {

// "<Entity>_<property>_trigrams".
QString tableName(const EntityInfo& entity, const PropertyInfo& property);

// Creates the missing indexes and their triggers and fills a new index from the rows already
// stored (a store written before the indexes existed). Runs inside the schema transaction, after
// the folded copies are up to date.
std::expected<void, QString> prepare(SqliteConnection& connection);

// The index query for a folded needle: every trigram of it, all required (a superset of the rows
// containing it), or nothing when the needle is shorter than three characters.
std::optional<QString> matchQuery(std::string_view foldedNeedle);

// At most this many candidates and a `contains` is answered from the index; more, and the rows
// are scanned in the fetch's own order, where the first page of a common word comes at once.
inline constexpr int kCandidateLimit = 2000;

// Whether the index holds fewer than kCandidateLimit candidates for `match`.
bool hasFewCandidates(SqliteConnection& connection, const QString& index, const QString& match);

}  // namespace SearchIndex
}  // namespace quorix
