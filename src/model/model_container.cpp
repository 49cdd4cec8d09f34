/*
 * Opens the store and hands out contexts on it. open() settles the target, a file path or an
 * in-memory URI, prepares the schema on a first connection inside one transaction, and only then
 * opens further connections, which can rely on the tables being there. Each context gets a
 * connection of its own, and the contexts share the keep-alive connection of an in-memory store or
 * the search indexer of a store on disk. A failure at any step returns an error and no container.
 */
#include "model/model_container.h"

#include "core/app_paths.h"
#include "model/model_context.h"
#include "model/schema.h"
#include "model/search_index.h"
#include "model/search_indexer.h"
#include "model/sqlite_connection.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <sqlite3.h>

namespace quorix {
namespace {

// Lists of texts and ids are kept as JSON, hence TEXT; dates are whole milliseconds, hence
// INTEGER; ids and references are raw bytes, hence BLOB. The types must fit what toColumn() and
// fromColumn() of the model context write and read.
const char* columnType(ValueType type) {
    switch (type) {
    case ValueType::text:
    case ValueType::textArray:
    case ValueType::uuidArray: return "TEXT";
    case ValueType::integer:
    case ValueType::boolean:
    case ValueType::date: return "INTEGER";
    case ValueType::real:
    case ValueType::real32: return "REAL";
    case ValueType::uuid:
    case ValueType::toOne:
    case ValueType::blob:
    case ValueType::blobArray: return "BLOB";
    }
    return "BLOB";
}

// Tables for the nine entities (columns in property order) and the metadata table. Indexes on
// ids, relationship columns and the usual sort keys keep lookups fast; they change no result.
QString schemaSql() {
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS quorix_metadata (key TEXT PRIMARY KEY, value TEXT);\n");
    for (const EntityInfo* entity : Schema::entities()) {
        QStringList columns;
        const QString table = QString::fromLatin1(entity->name);
        for (const PropertyInfo& p : entity->properties) {
            QString column = QStringLiteral("\"%1\" %2").arg(QString::fromLatin1(p.name), QString::fromLatin1(columnType(p.type)));
            if (p.declaredDefault) {
                // The default is written as quoted text whatever the type; SQLite's column
                // affinity turns '0' into the number 0 in an INTEGER column.
                column += QStringLiteral(" DEFAULT '%1'").arg(QString::fromLatin1(p.declaredDefault));
            }
            columns << column;
            if (p.foldedForSearch) columns << QStringLiteral("\"%1\" TEXT").arg(foldedColumnName(p));
            // The address comparison picks out the first property, the id. Its index serves
            // lookups by id, and those on references serve the clearing of references when an
            // object is deleted.
            if (p.type == ValueType::toOne || &p == &entity->properties.front()) {
                sql += QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_%2\" ON \"%1\" (\"%2\");\n")
                           .arg(table, QString::fromLatin1(p.name));
            }
        }
        // Put in front, because the index statements gathered so far need their table to exist
        // when they run.
        sql.prepend(QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (%2);\n").arg(table, columns.join(", ")));
    }
    sql += QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"Transcript_startTime\" ON \"Transcript\" (\"startTime\");\n"
        "CREATE INDEX IF NOT EXISTS \"Meeting_startTime\" ON \"Meeting\" (\"startTime\");\n"
        "CREATE INDEX IF NOT EXISTS \"ChatMessage_createdAt\" ON \"ChatMessage\" (\"createdAt\");\n");
    return sql;
}

// The stored metadata value under `key`, or an empty text.
std::expected<QString, QString> metadataValue(SqliteConnection& connection, const QString& key) {
    auto statement = connection.prepare(QStringLiteral("SELECT value FROM quorix_metadata WHERE key = ?"), {key});
    if (!statement) return std::unexpected(statement.error());
    QString stored;
    // A missing key leaves the text empty, which the caller takes as a store that was never
    // folded.
    if (sqlite3_step(*statement) == SQLITE_ROW) {
        stored = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*statement, 0)));
    }
    sqlite3_reset(*statement);
    return stored;
}

// Brings the folded copies up to date: a table made before a folded column existed gets the
// column, and a store folded by another folding version (or never) has every folded column
// written again from its text. Runs inside the schema transaction.
std::expected<void, QString> prepareFoldedColumns(SqliteConnection& connection) {
    auto version = metadataValue(connection, QStringLiteral("searchFoldingVersion"));
    if (!version) return std::unexpected(version.error());
    // A new store has no folding version either, so it counts as outdated; the updates below then
    // find no rows, and the version is recorded.
    const bool refold = *version != Schema::searchFoldingVersion();
    for (const EntityInfo* entity : Schema::entities()) {
        const QString table = QString::fromLatin1(entity->name);
        for (const PropertyInfo& p : entity->properties) {
            if (!p.foldedForSearch) continue;
            auto info = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?"),
                                           {table, foldedColumnName(p)});
            if (!info) return std::unexpected(info.error());
            const bool present = sqlite3_step(*info) == SQLITE_ROW && sqlite3_column_int64(*info, 0) > 0;
            sqlite3_reset(*info);
            if (!present) {
                const QString add = QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"%2\" TEXT").arg(table, foldedColumnName(p));
                if (auto r = connection.execute(add.toUtf8().constData()); !r) return r;
            }
            // A column just added holds NULL in the old rows, so it is filled even when the
            // folding version matches.
            if (refold || !present) {
                const QString fill = QStringLiteral("UPDATE \"%1\" SET \"%2\" = quorix_fold(\"%3\")")
                                         .arg(table, foldedColumnName(p), QString::fromLatin1(p.name));
                if (auto r = connection.execute(fill.toUtf8().constData()); !r) return r;
            }
        }
    }
    if (refold) {
        // Recorded in the same transaction as the refilled columns, so a failure part-way leaves
        // the old version and the next open folds again.
        return connection.run(QStringLiteral("INSERT OR REPLACE INTO quorix_metadata (key, value) VALUES (?, ?)"),
                              {QStringLiteral("searchFoldingVersion"), Schema::searchFoldingVersion()});
    }
    return {};
}

// Does everything in one transaction, with a rollback on failure, so a store is either fully
// prepared or left as it was found.
std::expected<void, StoreError> prepareSchema(SqliteConnection& connection) {
    auto failed = [](const QString& message) {
        return std::unexpected(StoreError{StoreError::Code::openFailed, message});
    };
    // Takes the write lock before anything is read: two processes opening the same new file cannot
    // both find the version missing and insert it.
    if (auto r = connection.execute("BEGIN IMMEDIATE"); !r) return failed(r.error());
    if (auto r = connection.execute(schemaSql().toUtf8().constData()); !r) {
        (void)connection.execute("ROLLBACK");
        return failed(r.error());
    }
    auto statement = connection.prepare(QStringLiteral("SELECT value FROM quorix_metadata WHERE key = ?"),
                                        {QStringLiteral("schemaVersion")});
    if (!statement) {
        (void)connection.execute("ROLLBACK");
        return failed(statement.error());
    }
    QString stored;
    if (sqlite3_step(*statement) == SQLITE_ROW) {
        stored = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*statement, 0)));
    }
    sqlite3_reset(*statement);
    // The CREATE statements have already run, so the rollback matters here: a store of another
    // version keeps its tables unchanged.
    if (!stored.isEmpty() && stored != Schema::version()) {
        (void)connection.execute("ROLLBACK");
        return std::unexpected(StoreError{StoreError::Code::schemaMismatch,
                                          QStringLiteral("version %1, expected %2").arg(stored, Schema::version())});
    }
    if (stored.isEmpty()) {
        if (auto r = connection.run(QStringLiteral("INSERT INTO quorix_metadata (key, value) VALUES (?, ?)"),
                                    {QStringLiteral("schemaVersion"), Schema::version()});
            !r) {
            (void)connection.execute("ROLLBACK");
            return failed(r.error());
        }
    }
    if (auto r = prepareFoldedColumns(connection); !r) {
        (void)connection.execute("ROLLBACK");
        return failed(r.error());
    }
    if (auto r = SearchIndex::prepare(connection); !r) {
        (void)connection.execute("ROLLBACK");
        return failed(r.error());
    }
    if (auto r = connection.execute("COMMIT"); !r) {
        (void)connection.execute("ROLLBACK");
        return failed(r.error());
    }
    return {};
}

std::expected<std::unique_ptr<SqliteConnection>, StoreError> openConnection(const QString& target, bool isUri) {
    auto connection = SqliteConnection::open(target, isUri);
    if (!connection) return connection;
    if (!isUri) {
        // WAL lets contexts read while another one writes. With synchronous=NORMAL a power cut may
        // lose the latest commits but does not damage the file.
        if (auto r = (*connection)->execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !r) {
            return std::unexpected(StoreError{StoreError::Code::openFailed, r.error()});
        }
    }
    return connection;
}

}  // namespace

ModelContainer::~ModelContainer() = default;

std::expected<std::shared_ptr<ModelContainer>, StoreError> ModelContainer::open(
    const ModelConfiguration& configuration) {
    std::shared_ptr<ModelContainer> container(new ModelContainer());
    container->configuration_ = configuration;
    // The random id in the name gives each in-memory container its own database, even when two
    // share a configuration name.
    if (configuration.inMemoryOnly) {
        // A memdb database whose name starts with "/" is shared by every connection of the process.
        container->target_ = QStringLiteral("file:/%1-%2?vfs=memdb")
                                 .arg(configuration.name, QUuid::createUuid().toString(QUuid::WithoutBraces));
        container->isUri_ = true;
    } else {
        QString path = configuration.storePath;
        if (path.isEmpty()) {
            const QString folder = AppPaths::dataDirectory();
            if (auto r = AppPaths::ensurePrivateDirectory(folder); !r) {
                return std::unexpected(StoreError{StoreError::Code::openFailed, r.error()});
            }
            path = QDir(folder).filePath(configuration.name + QStringLiteral(".store"));
        } else if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            return std::unexpected(StoreError{StoreError::Code::openFailed,
                                              QStringLiteral("cannot create the folder of %1").arg(path)});
        }
        container->target_ = path;
    }

    auto first = openConnection(container->target_, container->isUri_);
    if (!first) return std::unexpected(first.error());
    if (auto r = prepareSchema(**first); !r) return std::unexpected(r.error());
    // A memdb database disappears with its last connection. The one that built the schema is
    // therefore kept open as long as the container or one of its contexts lives, and the main
    // context gets a second one.
    if (container->isUri_) {
        container->keepAlive_ = std::shared_ptr<SqliteConnection>(std::move(*first));
        auto main = openConnection(container->target_, true);
        if (!main) return std::unexpected(main.error());
        first = std::move(main);
    }
    if (!container->isUri_) {
        // An in-memory database keeps no write-ahead log: a second writer would hold up its readers.
        auto indexing = openConnection(container->target_, false);
        if (!indexing) return std::unexpected(indexing.error());
        container->searchIndexer_ = std::make_shared<SearchIndexer>(std::move(*indexing));
    }
    // The indexer is held weakly by a context, unlike the keep-alive connection: a context that
    // outlives the container's indexer brings the search index up to date in its own saves.
    container->mainContext_ = std::shared_ptr<ModelContext>(
        new ModelContext(std::move(*first), container->keepAlive_, container->searchIndexer_));
    return container;
}

QString ModelContainer::storePath() const {
    return isUri_ ? QString() : target_;
}

std::expected<std::shared_ptr<ModelContext>, StoreError> ModelContainer::makeContext() const {
    // No schema work here: open() finished it before the container could be handed out.
    auto connection = openConnection(target_, isUri_);
    if (!connection) return std::unexpected(connection.error());
    return std::shared_ptr<ModelContext>(new ModelContext(std::move(*connection), keepAlive_, searchIndexer_));
}

}  // namespace quorix
