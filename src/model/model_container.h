#pragma once

#include "model/store_error.h"

#include <QString>

#include <expected>
#include <memory>

namespace quorix {

class ModelContext;
class SearchIndexer;

struct ModelConfiguration {
    QString name = QStringLiteral("Quorix");
    // The database file; empty means AppPaths::dataDirectory()/"Quorix.store" (the folder is
    // created private).
    QString storePath;
    // A private in-memory database shared by every context of the container (test harness).
    bool inMemoryOnly = false;
};

// The one store: a SQLite database holding the nine model types (schema "1.0.0"), in WAL mode.
// Open it once on the main thread; it lives as long as anything holds it or one of its contexts.
class ModelContainer {
public:
    static std::expected<std::shared_ptr<ModelContainer>, StoreError> open(
        const ModelConfiguration& configuration);
    ~ModelContainer();

    const ModelConfiguration& configuration() const { return configuration_; }
    // The database file (empty for an in-memory store).
    QString storePath() const;
    // The main context: main thread only.
    std::shared_ptr<ModelContext> mainContext() const { return mainContext_; }
    // A new context with its own connection, for one background task on one thread. Only ids
    // and plain values may cross to or from it.
    std::expected<std::shared_ptr<ModelContext>, StoreError> makeContext() const;

private:
    ModelContainer() = default;
    ModelConfiguration configuration_;
    QString target_;  // file path or in-memory URI
    bool isUri_ = false;
    // For an in-memory store: a connection that keeps the database alive.
    std::shared_ptr<const void> keepAlive_;
    // Indexes what the saves leave pending (a store on disk; in memory the saves do it).
    std::shared_ptr<SearchIndexer> searchIndexer_;
    std::shared_ptr<ModelContext> mainContext_;
};

}  // namespace quorix
