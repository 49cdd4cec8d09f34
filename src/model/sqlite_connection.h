#pragma once

#include "model/store_error.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <expected>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace quorix {

// One SQLite connection with a cache of prepared statements and the store's SQL functions
// (quorix_contains) registered. Confined to one thread.
class SqliteConnection {
public:
    // `target` is a file path, or a "file:" URI for the shared in-memory store.
    static std::expected<std::unique_ptr<SqliteConnection>, StoreError> open(const QString& target,
                                                                             bool isUri);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs statements that take no parameters and return no rows.
    std::expected<void, QString> execute(const char* sql);
    // A prepared statement from the cache, reset and with `parameters` bound.
    std::expected<sqlite3_stmt*, QString> prepare(const QString& sql, const QVariantList& parameters);
    // Runs a statement to completion (no rows expected).
    std::expected<void, QString> run(const QString& sql, const QVariantList& parameters);
    QString lastError() const;
    sqlite3* handle() const { return db_; }
    // Whether a transaction (or a savepoint acting as one) is open on this connection.
    bool inTransaction() const;
    // How long a statement waits for a lock another connection holds before it fails with
    // "database is locked" (kLockWait unless set; zero gives up at once).
    void setLockWait(std::chrono::milliseconds wait);

    static constexpr std::chrono::milliseconds kLockWait{5000};

private:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace quorix
