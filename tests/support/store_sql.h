#pragma once

#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quorix::test {

// Runs SQL on a store file through a connection of its own, outside the store's code: to break a
// table and mend it again, so that the store's own reads fail for real.
inline void runSqlOnStoreFile(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10'000);  // the store's own background writes finish in milliseconds
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

}  // namespace quorix::test
