/*
 * Maintains an FTS5 trigram index for each folded text column, so that a substring search can skip
 * rows that cannot match. prepare() must come first: it creates the index, its pending table and
 * the triggers that note new or changed rows as pending. catchUp() later moves pending rows into
 * the index in batches. Searches combine both through candidateRows(), which relies on each row
 * with folded text being either indexed or pending. matchQuery() supplies the query text, and
 * hasFewCandidates() tells whether using the index pays off.
 */
#include "model/search_index.h"

#include "model/sqlite_connection.h"

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

namespace quorix::SearchIndex {
namespace {

// Trigrams of a longer needle beyond this many add little selectivity and cost one more doclist
// each; the first, the last and evenly spaced ones between are kept.
constexpr size_t kMostTrigrams = 12;

// UTF-8 continuation bytes have the form 10xxxxxx. In "é" (C3 A9), A9 masks to 80 and is one,
// while C3 masks to C0 and starts the character.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Quoting makes FTS5 read operators and punctuation as plain text. A quote inside is doubled, so
// a"b becomes "a""b".
QString quotedTerm(const std::string& trigram) {
    QString term = QString::fromUtf8(trigram.data(), static_cast<qsizetype>(trigram.size()));
    term.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + term + QLatin1Char('"');
}

// The answer comes back in `exists`; a false return means the statement could not be prepared.
bool tableExists(SqliteConnection& connection, const QString& name, bool& exists) {
    auto statement = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
                                        {name});
    if (!statement) return false;
    exists = sqlite3_step(*statement) == SQLITE_ROW && sqlite3_column_int64(*statement, 0) > 0;
    sqlite3_reset(*statement);
    return true;
}

// Whether the pending table `pending` holds any row.
std::expected<bool, QString> hasRows(SqliteConnection& connection, const QString& pending) {
    // EXISTS stops at the first row, so the check stays cheap however many rows are pending.
    auto any = connection.prepare(QStringLiteral("SELECT EXISTS (SELECT 1 FROM \"%1\")").arg(pending), {});
    if (!any) return std::unexpected(any.error());
    const bool found = sqlite3_step(*any) == SQLITE_ROW && sqlite3_column_int64(*any, 0) != 0;
    // A statement left in mid-step would keep its read open, so it is reset as soon as the value
    // is taken.
    sqlite3_reset(*any);
    return found;
}

}  // namespace

// These names are stored in the database. Another pattern would make prepare() build new tables
// and leave the old ones, with their triggers, in place.
QString tableName(const EntityInfo& entity, const PropertyInfo& property) {
    return QStringLiteral("%1_%2_trigrams").arg(QString::fromLatin1(entity.name), QString::fromLatin1(property.name));
}

QString pendingTableName(const QString& index) { return index + QStringLiteral("_pending"); }

// Can run again on an existing store: tables are kept, while triggers are recreated to match the
// text below. If indexed row 7 changes from "abc" to "abd", the update trigger removes it using
// the old text, which FTS5 needs to find its terms, and marks 7 pending. A second change before
// catchUp() finds 7 pending and skips the removal.
std::expected<void, QString> prepare(SqliteConnection& connection) {
    for (const EntityInfo* entity : Schema::entities()) {
        const QString table = QString::fromLatin1(entity->name);
        for (const PropertyInfo& p : entity->properties) {
            if (!p.foldedForSearch) continue;
            const QString index = tableName(*entity, p);
            const QString column = foldedColumnName(p);
            bool exists = false;
            // Checked before the SQL runs, because IF NOT EXISTS would hide whether the index is
            // new and needs filling.
            if (!tableExists(connection, index, exists)) return std::unexpected(connection.lastError());
            // The folded copy is indexed byte for byte (it is folded already); detail=none and no
            // column sizes keep only which rows hold each trigram, all a candidate test needs.
            // A row leaves the index only if it is in it: FTS5's delete of an external-content row
            // it never indexed would corrupt the index.
            QString sql = QStringLiteral(
                "CREATE VIRTUAL TABLE IF NOT EXISTS \"%1\" USING fts5(\"%3\", content='%2', content_rowid='rowid', "
                "tokenize='trigram case_sensitive 1', detail=none, columnsize=0);\n"
                "CREATE TABLE IF NOT EXISTS \"%4\" (rowid INTEGER PRIMARY KEY);\n"
                "DROP TRIGGER IF EXISTS \"%1_insert\";\n"
                "DROP TRIGGER IF EXISTS \"%1_update\";\n"
                "DROP TRIGGER IF EXISTS \"%1_delete\";\n"
                "CREATE TRIGGER \"%1_insert\" AFTER INSERT ON \"%2\" WHEN new.\"%3\" IS NOT NULL BEGIN "
                "INSERT OR IGNORE INTO \"%4\" (rowid) VALUES (new.rowid); END;\n"
                "CREATE TRIGGER \"%1_update\" AFTER UPDATE OF \"%3\" ON \"%2\" WHEN old.\"%3\" IS NOT new.\"%3\" BEGIN "
                "INSERT INTO \"%1\" (\"%1\", rowid, \"%3\") SELECT 'delete', old.rowid, old.\"%3\" "
                "WHERE old.\"%3\" IS NOT NULL AND NOT EXISTS (SELECT 1 FROM \"%4\" WHERE rowid = old.rowid); "
                "DELETE FROM \"%4\" WHERE rowid = old.rowid; "
                "INSERT INTO \"%4\" (rowid) SELECT new.rowid WHERE new.\"%3\" IS NOT NULL; END;\n"
                "CREATE TRIGGER \"%1_delete\" AFTER DELETE ON \"%2\" WHEN old.\"%3\" IS NOT NULL BEGIN "
                "INSERT INTO \"%1\" (\"%1\", rowid, \"%3\") SELECT 'delete', old.rowid, old.\"%3\" "
                "WHERE NOT EXISTS (SELECT 1 FROM \"%4\" WHERE rowid = old.rowid); "
                "DELETE FROM \"%4\" WHERE rowid = old.rowid; END;\n")
                              .arg(index, table, column, pendingTableName(index));
            if (!exists) {
                // The rebuild reads the existing rows from the entity's table. Pending entries are
                // cleared because those rows are now indexed, and catchUp() would add them a
                // second time.
                sql += QStringLiteral("DELETE FROM \"%2\"; INSERT INTO \"%1\" (\"%1\") VALUES ('rebuild');\n")
                           .arg(index, pendingTableName(index));
            }
            if (auto r = connection.execute(sql.toUtf8().constData()); !r) return r;
        }
    }
    return {};
}

std::expected<bool, QString> anyPending(SqliteConnection& connection) {
    for (const EntityInfo* entity : Schema::entities()) {
        for (const PropertyInfo& p : entity->properties) {
            if (!p.foldedForSearch) continue;
            auto found = hasRows(connection, pendingTableName(tableName(*entity, p)));
            if (!found) return std::unexpected(found.error());
            if (*found) return true;
        }
    }
    return false;
}

// `mostRows` limits each index separately, so the total can exceed it: two indexes with 500
// pending rows each and a limit of 300 give 600. Both statements must take effect together, or a
// row could be indexed and still count as pending.
std::expected<int, QString> catchUp(SqliteConnection& connection, int mostRows) {
    int taken = 0;
    for (const EntityInfo* entity : Schema::entities()) {
        const QString table = QString::fromLatin1(entity->name);
        for (const PropertyInfo& p : entity->properties) {
            if (!p.foldedForSearch) continue;
            const QString index = tableName(*entity, p);
            const QString pending = pendingTableName(index);
            auto hasPending = hasRows(connection, pending);
            if (!hasPending) return std::unexpected(hasPending.error());
            if (!*hasPending) continue;
            // The oldest pending rows, the same ones in both statements (the caller's transaction
            // holds the write lock). CROSS JOIN keeps them the outer loop: left to itself the
            // planner scans the whole table and looks each row up among the pending ones.
            const QString oldest = QStringLiteral("SELECT rowid FROM \"%1\" ORDER BY rowid LIMIT ?").arg(pending);
            if (auto r = connection.run(QStringLiteral("INSERT INTO \"%1\" (rowid, \"%3\") SELECT t.rowid, t.\"%3\" "
                                                       "FROM (%4) AS p CROSS JOIN \"%2\" AS t ON t.rowid = p.rowid "
                                                       "WHERE t.\"%3\" IS NOT NULL")
                                            .arg(index, table, foldedColumnName(p), oldest),
                                        {mostRows});
                !r) {
                return std::unexpected(r.error());
            }
            // Runs after the insert, which still needs these rowids. Pending rows that the insert
            // skipped for having no text are removed too.
            if (auto r = connection.run(QStringLiteral("DELETE FROM \"%1\" WHERE rowid IN (%2)").arg(pending, oldest),
                                        {mostRows});
                !r) {
                return std::unexpected(r.error());
            }
            // sqlite3_changes() reports on the latest completed statement, so it is read right
            // after the DELETE.
            taken += sqlite3_changes(connection.handle());
        }
    }
    return taken;
}

// The single `?` takes the match text. Pending rows are all included untested, so the caller still
// has to check the text itself.
QString candidateRows(const QString& index) {
    return QStringLiteral("SELECT rowid FROM \"%1\" WHERE \"%1\" MATCH ? UNION ALL SELECT rowid FROM \"%2\"")
        .arg(index, pendingTableName(index));
}

// Length is counted in characters, and fewer than three give no query. "eclair" becomes "ecl" AND
// "cla" AND "lai" AND "air", and repeated trigrams are listed once. Neither order nor adjacency is
// required, so the index may return rows that lack the needle but does not miss an indexed row
// that holds it.
std::optional<QString> matchQuery(std::string_view foldedNeedle) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < foldedNeedle.size(); ++i) {
        if (!isContinuationByte(foldedNeedle[i])) starts.push_back(i);
    }
    if (starts.size() < 3) return std::nullopt;
    std::vector<std::string> trigrams;
    std::set<std::string> seen;
    for (size_t c = 0; c + 2 < starts.size(); ++c) {
        // A trigram ends where the fourth character starts, or at the end of the needle. "abcd"
        // gives "abc" (bytes 0 to 3) and then "bcd" (bytes 1 to 4).
        const size_t end = c + 3 < starts.size() ? starts[c + 3] : foldedNeedle.size();
        std::string trigram(foldedNeedle.substr(starts[c], end - starts[c]));
        if (seen.insert(trigram).second) trigrams.push_back(std::move(trigram));
    }
    QStringList terms;
    if (trigrams.size() <= kMostTrigrams) {
        for (const auto& trigram : trigrams) terms << quotedTerm(trigram);
    } else {
        for (size_t k = 0; k < kMostTrigrams; ++k) {
            // Multiplying before dividing spreads the picks from the first to the last trigram.
            // With 23 trigrams the positions are 0, 2, 4 and so on to 22; with 13 they are 0 to 10
            // and then 12. More than twelve trigrams means no position repeats.
            terms << quotedTerm(trigrams[k * (trigrams.size() - 1) / (kMostTrigrams - 1)]);
        }
    }
    return terms.join(QStringLiteral(" AND "));
}

// The LIMIT covers the whole union, so counting stops at kCandidateLimit, and reaching it already
// means too many. A failed statement also answers false, which steers the caller to the scan that
// needs no index.
bool hasFewCandidates(SqliteConnection& connection, const QString& index, const QString& match) {
    auto statement = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM (%1 LIMIT ?)").arg(candidateRows(index)),
                                        {match, kCandidateLimit});
    if (!statement) return false;
    const bool few = sqlite3_step(*statement) == SQLITE_ROW && sqlite3_column_int64(*statement, 0) < kCandidateLimit;
    sqlite3_reset(*statement);
    return few;
}

}  // namespace quorix::SearchIndex
