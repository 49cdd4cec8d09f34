#pragma once

#include "model/fetch_descriptor.h"
#include "model/persistent_model.h"
#include "model/store_error.h"

#include <QHash>
#include <QUuid>
#include <QVariantList>

#include <expected>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

struct sqlite3_stmt;

namespace quorix {

class SearchIndexer;
class SqliteConnection;

// A working set of model objects over one SQLite connection: an identity map, and the pending
// inserts, changes and deletions that save() writes in one transaction. Confined to one thread
// (the main context to the main thread). Fetches see the context's own unsaved work.
class ModelContext : public std::enable_shared_from_this<ModelContext> {
public:
    ~ModelContext();
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    // Makes a new object part of this context (and, with it, related objects that are in no
    // context yet). Inserting an object that is already here does nothing.
    void insert(const std::shared_ptr<PersistentModel>& object);
    // Marks the object deleted and clears every to-one reference to it (nullify); the row goes
    // at the next save. Removing an unsaved insert simply drops it.
    void remove(const std::shared_ptr<PersistentModel>& object);
    // Writes every pending change in one transaction. On failure the transaction is rolled back,
    // the database is unchanged and the pending changes stay for a later save.
    std::expected<void, StoreError> save();
    // Saves like save(), but begins the save's write transaction first and runs `prepare` inside
    // it: no other context can save between what `prepare` reads and what the save writes (a
    // check-then-write, such as "the row is still there, replace its children"). `prepare` may
    // fetch, insert and remove. When it returns false nothing is written and false comes back
    // (the changes it made stay pending); otherwise true once saved.
    std::expected<bool, StoreError> saveAfter(const std::function<bool()>& prepare);
    bool hasChanges() const;

    template <class M>
    std::expected<std::vector<std::shared_ptr<M>>, StoreError> fetch(const FetchDescriptor<M>& d = {}) {
        std::vector<int> prefetch;
        for (const auto& key : d.relationshipsToPrefetch) prefetch.push_back(key.property);
        auto rows = fetchObjects(M::entity(), d.predicate ? d.predicate->node() : nullptr,
                                 sortKeys(d.sortBy), d.fetchLimit, d.fetchOffset, prefetch);
        if (!rows) return std::unexpected(rows.error());
        return castAll<M>(*rows);
    }
    template <class M>
    std::expected<qint64, StoreError> fetchCount(const FetchDescriptor<M>& d = {}) {
        return countObjects(M::entity(), d.predicate ? d.predicate->node() : nullptr);
    }
    // A few properties of every row the predicate selects, in the descriptor's order, handed to
    // `visit` one row at a time as plain values (in the order of `properties`; a to-one property
    // gives the target's id, an invalid QVariant when it refers to nothing) without making
    // objects: for readers that need a few columns of very many rows. `visit` returns false to
    // stop early. Limit, offset and prefetch are not used.
    template <class M>
    std::expected<void, StoreError> visitValues(const FetchDescriptor<M>& d, const std::vector<int>& properties,
                                                const std::function<bool(const QVariantList&)>& visit) {
        return visitObjectValues(M::entity(), d.predicate ? d.predicate->node() : nullptr, sortKeys(d.sortBy),
                                 properties, visit);
    }

    // The object of type M with this id, or null when there is none (or it was removed here).
    template <class M>
    std::shared_ptr<M> model(const QUuid& id) {
        return std::static_pointer_cast<M>(objectWithId(M::entity(), id));
    }

    // Begins a read transaction on this context's connection and reads once, so that every fetch
    // until endReadTransaction() sees the store as it was at this moment (a WAL snapshot), however
    // much other contexts save meanwhile. Meant for contexts that only read: no save may run
    // inside it. ReadTransaction (below) ends it for you.
    std::expected<void, StoreError> beginReadTransaction();
    void endReadTransaction();

    // Whether this context's statements wait (up to SqliteConnection::kLockWait) for a lock
    // another connection holds, as they do unless turned off. A context whose saves must never
    // hold up its thread turns it off: a save that cannot get the write lock then fails at once
    // ("database is locked"), rolled back with its changes kept for a later save.
    void setWaitsForLocks(bool waits);

    // Kept for callers that turn it off; this store never saves on its own, so services call
    // save() explicitly.
    bool autosaveEnabled() const { return autosaveEnabled_; }
    void setAutosaveEnabled(bool enabled) { autosaveEnabled_ = enabled; }

    // Test hook: the next `count` saves fail after writing (and are rolled back) with `message`.
    void failNextSavesForTesting(int count = 1,
                                 const QString& message = QStringLiteral("injected save failure"));

    // Untyped forms behind the templates and the model classes.
    std::expected<std::vector<std::shared_ptr<PersistentModel>>, StoreError> fetchObjects(
        const EntityInfo& entity, const detail::NodePtr& predicate,
        const std::vector<std::pair<int, bool>>& sort, std::optional<qint64> limit,
        std::optional<qint64> offset, const std::vector<int>& prefetch = {});
    std::expected<void, StoreError> visitObjectValues(const EntityInfo& entity, const detail::NodePtr& predicate,
                                                      const std::vector<std::pair<int, bool>>& sort,
                                                      const std::vector<int>& properties,
                                                      const std::function<bool(const QVariantList&)>& visit);
    std::expected<qint64, StoreError> countObjects(const EntityInfo& entity,
                                                   const detail::NodePtr& predicate);
    std::shared_ptr<PersistentModel> objectWithId(const EntityInfo& entity, const QUuid& id);

    // Called by PersistentModel when property `index` changes.
    void noteChanged(PersistentModel& object, int index);

private:
    friend class ModelContainer;
    // Saves leave the substring indexes' rows to `indexer`; without one (an in-memory store, or
    // the container is gone) each save indexes its own rows before it commits.
    ModelContext(std::unique_ptr<SqliteConnection> connection, std::shared_ptr<const void> keepAlive,
                 std::weak_ptr<SearchIndexer> indexer);

    template <class M>
    static std::vector<std::pair<int, bool>> sortKeys(const std::vector<SortKey<M>>& keys) {
        std::vector<std::pair<int, bool>> out;
        for (const auto& k : keys) out.emplace_back(k.property, k.ascending);
        return out;
    }

    // The first thread that uses the context owns it; use from another thread is a programming
    // error, logged (and fatal in debug builds).
    void checkThread();
    std::shared_ptr<PersistentModel> registerRow(const EntityInfo& entity, sqlite3_stmt* row);
    // Reads the targets of to-one `property` of `rows` that are not in memory yet, in batches,
    // and lets each row hold its target.
    std::expected<void, StoreError> prefetchTargets(const EntityInfo& entity, int property,
                                                    const std::vector<std::shared_ptr<PersistentModel>>& rows);
    void registerObject(const std::shared_ptr<PersistentModel>& object);
    std::expected<void, QString> writePending();
    // Inside a begun write transaction: writes the pending changes and commits, or rolls back.
    std::expected<void, StoreError> commitPending();
    // After a failure: ends whatever transaction is still open on the connection, so that no
    // failed path leaves one behind for the next save to trip over.
    void rollBackOpenTransaction();
    // Ends the savepoint that made the pending work visible to a fetch. When the savepoint began
    // the transaction (`ownsTransaction`), the whole transaction is rolled back: a rollback
    // writes nothing, where releasing the outermost savepoint is a commit that a full disk fails.
    void endPendingView(bool ownsTransaction);
    void nullifyReferencesTo(const PersistentModel& target);

    std::unique_ptr<SqliteConnection> connection_;
    std::shared_ptr<const void> keepAlive_;
    std::weak_ptr<SearchIndexer> indexer_;
    std::vector<QHash<QUuid, std::weak_ptr<PersistentModel>>> identityMap_;
    std::vector<std::shared_ptr<PersistentModel>> inserted_;
    std::vector<std::shared_ptr<PersistentModel>> changed_;
    std::vector<std::shared_ptr<PersistentModel>> deleted_;
    std::thread::id owner_;
    bool autosaveEnabled_ = true;
    int injectedFailures_ = 0;
    QString injectedFailureMessage_;
};

// One read transaction of a context, ended when this goes (see ModelContext::beginReadTransaction).
class ReadTransaction {
public:
    static std::expected<ReadTransaction, StoreError> begin(const std::shared_ptr<ModelContext>& context);
    ReadTransaction(ReadTransaction&& other) noexcept : context_(std::move(other.context_)) {}
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ReadTransaction& operator=(ReadTransaction&&) = delete;
    ~ReadTransaction();

private:
    explicit ReadTransaction(std::shared_ptr<ModelContext> context) : context_(std::move(context)) {}
    std::shared_ptr<ModelContext> context_;
};

}  // namespace quorix
