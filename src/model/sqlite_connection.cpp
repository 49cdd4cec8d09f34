/*
 * Wraps a SQLite handle so that callers pass SQL with QVariant parameters and get errors back as
 * text. Opening sets the lock wait and registers two SQL functions that share foldForSearch with
 * the C++ side. Statements are compiled once per SQL text and kept in a cache that owns them;
 * prepare resets and rebinds a cached one, run steps it once and resets it, while execute bypasses
 * the cache. The handle is opened without SQLite's own mutex, so a connection must not be used by
 * two threads at once.
 */
#include "model/sqlite_connection.h"

#include "model/text_folding.h"

#include <QDateTime>
#include <QUuid>

#include <sqlite3.h>

namespace quorix {
namespace {

// quorix_contains(haystack, needle): 1 when the folded haystack contains the folded needle.
// The folded needle is cached on the statement for the rows that follow.
void containsFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    // A NULL on either side gives 0 rather than NULL, so a negated test is true for such a row
    // instead of unknown, which would drop it from a WHERE clause.
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL || sqlite3_value_type(arguments[1]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    // SQLite keeps this data only while the needle argument is constant for the statement; when it
    // varies, null comes back and the needle is folded anew.
    auto* needle = static_cast<std::string*>(sqlite3_get_auxdata(context, 1));
    if (needle == nullptr) {
        const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(arguments[1]));
        needle = new std::string(foldForSearch(raw ? raw : ""));
        sqlite3_set_auxdata(context, 1, needle, [](void* p) { delete static_cast<std::string*>(p); });
        // SQLite now owns the string and may already have deleted it, for instance when short of
        // memory, so the pointer has to be read back before use.
        needle = static_cast<std::string*>(sqlite3_get_auxdata(context, 1));
        if (needle == nullptr) {  // SQLite could not keep it; fold again below
            const std::string folded = foldForSearch(raw ? raw : "");
            const auto* hay = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
            sqlite3_result_int(context, containsFolded(hay ? hay : "", folded) ? 1 : 0);
            return;
        }
    }
    const auto* hay = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    // The byte count is taken after sqlite3_value_text, which may convert the value to UTF-8 and
    // so change its length.
    const int length = sqlite3_value_bytes(arguments[0]);
    sqlite3_result_int(context, containsFolded(std::string_view(hay ? hay : "", hay ? length : 0), *needle) ? 1 : 0);
}

// quorix_fold(text): the text folded for searching (NULL stays NULL). Fills the folded copies of
// rows written before the store kept them.
void foldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const int length = sqlite3_value_bytes(arguments[0]);
    const std::string folded = foldForSearch(std::string_view(raw ? raw : "", raw ? length : 0));
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since the folded string is destroyed on
    // return.
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// Binds one value at a position counted from 1 and returns SQLite's result code. Only an invalid
// variant becomes NULL; a null QUuid, for example, is bound as sixteen zero bytes.
int bind(sqlite3_stmt* statement, int position, const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        // A null QByteArray/QString inside a valid variant is still a value: an empty one.
        if (!value.isValid()) return sqlite3_bind_null(statement, position);
    }
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        return sqlite3_bind_text(statement, position, utf8.constData(), static_cast<int>(utf8.size()),
                                 SQLITE_TRANSIENT);
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // A zero-length blob is bound explicitly, because sqlite3_bind_blob turns a null data
        // pointer into NULL.
        if (bytes.isEmpty()) return sqlite3_bind_zeroblob(statement, position, 0);
        return sqlite3_bind_blob(statement, position, bytes.constData(), static_cast<int>(bytes.size()),
                                 SQLITE_TRANSIENT);
    }
    case QMetaType::QUuid: {
        const QByteArray bytes = value.toUuid().toRfc4122();
        return sqlite3_bind_blob(statement, position, bytes.constData(), static_cast<int>(bytes.size()),
                                 SQLITE_TRANSIENT);
    }
    case QMetaType::QDateTime:
        // Dates are stored as an instant in milliseconds since the epoch, so the value's time zone
        // is not kept.
        return sqlite3_bind_int64(statement, position, value.toDateTime().toMSecsSinceEpoch());
    case QMetaType::Bool:
        return sqlite3_bind_int(statement, position, value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
        return sqlite3_bind_int64(statement, position, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(statement, position, value.toDouble());
    default:
        // Other types are refused rather than converted, which makes prepare fail before the
        // statement runs.
        return SQLITE_MISMATCH;
    }
}

}  // namespace

std::expected<std::unique_ptr<SqliteConnection>, StoreError> SqliteConnection::open(const QString& target,
                                                                                    bool isUri) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (isUri) flags |= SQLITE_OPEN_URI;
    const int rc = sqlite3_open_v2(target.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that holds the message, so the text is
        // copied before the handle is closed. The handle is null when SQLite could not allocate
        // it, and closing null does nothing.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return std::unexpected(StoreError{StoreError::Code::openFailed, message});
    }
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(kLockWait.count()));
    // The deterministic flag lets SQLite reuse results for equal arguments; the innocuous flag
    // permits the functions inside triggers and views even where the schema is not trusted.
    sqlite3_create_function_v2(db, "quorix_contains", 2,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               containsFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "quorix_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, foldFunction, nullptr, nullptr, nullptr);
    return connection;
}

SqliteConnection::~SqliteConnection() {
    // Statements go first: sqlite3_close_v2 would otherwise keep the connection alive until the
    // last of them was finalized.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
}

// The text may hold several statements. They run in order up to the first failure, and earlier
// ones stay in effect unless a surrounding transaction is rolled back.
std::expected<void, QString> SqliteConnection::execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(db_));
        sqlite3_free(error);
        return std::unexpected(message);
    }
    return {};
}

// The cache keeps ownership of the returned statement, so callers must not finalize it. Asking for
// the same SQL again resets it, and a new SQL text may empty the cache, so a statement should not
// be held across another prepare.
std::expected<sqlite3_stmt*, QString> SqliteConnection::prepare(const QString& sql,
                                                               const QVariantList& parameters) {
    const std::string key = sql.toStdString();
    sqlite3_stmt* statement = nullptr;
    if (auto it = statements_.find(key); it != statements_.end()) {
        statement = it->second;
        sqlite3_reset(statement);
        // Resetting alone keeps the old bindings, so without this a shorter parameter list would
        // run with values from the previous use.
        sqlite3_clear_bindings(statement);
    } else {
        // The cache is emptied as a whole, not by age: it can grow to 257 entries, and the next
        // new text finalizes them all and starts again.
        if (statements_.size() > 256) {
            for (auto& [text, cached] : statements_) sqlite3_finalize(cached);
            statements_.clear();
        }
        if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                               &statement, nullptr) != SQLITE_OK) {
            return std::unexpected(lastError());
        }
        statements_.emplace(key, statement);
    }
    for (int i = 0; i < parameters.size(); ++i) {
        if (bind(statement, i + 1, parameters[i]) != SQLITE_OK) {
            return std::unexpected(QStringLiteral("cannot bind parameter %1: %2").arg(i + 1).arg(lastError()));
        }
    }
    return statement;
}

std::expected<void, QString> SqliteConnection::run(const QString& sql, const QVariantList& parameters) {
    auto statement = prepare(sql, parameters);
    if (!statement) return std::unexpected(statement.error());
    const int rc = sqlite3_step(*statement);
    // The message is read before the reset, while it still describes the step. A null string marks
    // success, and a returned row counts as success too, though its contents are ignored.
    const QString message = (rc != SQLITE_DONE && rc != SQLITE_ROW) ? lastError() : QString();
    sqlite3_reset(*statement);
    if (!message.isNull()) return std::unexpected(message);
    return {};
}

bool SqliteConnection::inTransaction() const {
    // SQLite switches autocommit off for as long as a transaction is open, so zero means one is.
    return sqlite3_get_autocommit(db_) == 0;
}

void SqliteConnection::setLockWait(std::chrono::milliseconds wait) {
    sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
}

// Describes the most recent failed call on this connection, so it must be read before another
// SQLite call replaces the text.
QString SqliteConnection::lastError() const {
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

}  // namespace quorix
