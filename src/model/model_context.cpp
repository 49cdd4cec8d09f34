/*
 * Keeps model objects in step with the rows of one SQLite connection. Fetches build SQL from the
 * entity descriptions and turn rows into objects through an identity map, so one id is one object
 * while somebody holds it. Inserts, changes and removes collect in three lists until save() writes
 * them in one transaction; a fetch writes them into a savepoint and takes them back, so both share
 * writePending(). The flags on the objects must agree with the lists, and a save settles both only
 * after its COMMIT succeeded. A context belongs to the first thread that uses it.
 */
#include "model/model_context.h"

#include "core/app_log.h"
#include "core/outside_json.h"
#include "model/search_index.h"
#include "model/search_indexer.h"
#include "model/sqlite_connection.h"
#include "model/store_notifications.h"
#include "model/text_folding.h"

#include <QSet>
#include <QtEndian>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace quorix {
namespace {

// Quoting keeps a name valid even if it is also an SQL keyword. Meant for names from the schema,
// since a quote inside the name is not doubled.
QString quoted(const char* name) {
    return QStringLiteral("\"%1\"").arg(QString::fromLatin1(name));
}

struct EntitySql {
    QString select;  // SELECT <all columns> FROM "E"
    QString insert;
    QString remove;
};

// The statements are built once, on first use, for the whole schema. The lookup needs an entity's
// ordinal to be its position in Schema::entities().
const EntitySql& sqlFor(const EntityInfo& entity) {
    static std::vector<EntitySql> cache = [] {
        std::vector<EntitySql> all;
        for (const EntityInfo* e : Schema::entities()) {
            QStringList columns;
            for (const PropertyInfo& p : e->properties) columns << quoted(p.name);
            // Taken before the folded copies join the list, so result column i is property i,
            // which registerRow() relies on. With properties id and title, title being folded, the
            // select reads two columns and the insert names three.
            const QString selected = columns.join(',');
            // The folded copies are written after the properties (rowParameters appends them).
            for (const PropertyInfo& p : e->properties) {
                if (!p.foldedForSearch) continue;
                columns << QStringLiteral("\"%1\"").arg(foldedColumnName(p));
            }
            const QString table = quoted(e->name);
            QStringList marks;
            for (int i = 0; i < columns.size(); ++i) marks << QStringLiteral("?");
            all.push_back({QStringLiteral("SELECT ") + selected + QStringLiteral(" FROM ") + table,
                           QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + columns.join(',') +
                               QStringLiteral(") VALUES (") + marks.join(',') + QStringLiteral(")"),
                           QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE \"id\" = ?")});
        }
        return all;
    }();
    return cache[static_cast<size_t>(entity.ordinal)];
}

// The stored form of one property value.
QVariant toColumn(const PropertyInfo& property, const QVariant& value) {
    // An unset value becomes NULL and so stays distinct from an empty list, which is stored as the
    // text [].
    if (!value.isValid()) return {};
    switch (property.type) {
    case ValueType::textArray: {
        nlohmann::json array = nlohmann::json::array();
        for (const QString& s : value.toStringList()) array.push_back(s.toStdString());
        return QString::fromStdString(array.dump());
    }
    case ValueType::uuidArray: {
        nlohmann::json array = nlohmann::json::array();
        for (const QUuid& id : value.value<QList<QUuid>>()) {
            array.push_back(id.toString(QUuid::WithoutBraces).toStdString());
        }
        return QString::fromStdString(array.dump());
    }
    case ValueType::blobArray: {
        // Each blob is preceded by its length as four little-endian bytes, so the bytes themselves
        // need no separator or escaping. Blobs of 3 and 5 bytes take 4 + 3 + 4 + 5 = 16 bytes.
        QByteArray out;
        for (const QByteArray& blob : value.value<QList<QByteArray>>()) {
            char length[4];
            qToLittleEndian<quint32>(static_cast<quint32>(blob.size()), length);
            out.append(length, 4);
            out.append(blob);
        }
        return out;
    }
    case ValueType::date:
        return value.toDateTime();
    default:
        return value;
    }
}

// The reverse of toColumn(). A NULL reads as unset for an optional property or a reference; for
// other properties the caller's fallback stands in, which in registerRow() is the value the object
// already has, so a blank object keeps its default.
QVariant fromColumn(const PropertyInfo& property, sqlite3_stmt* row, int column, const QVariant& fallback) {
    const int type = sqlite3_column_type(row, column);
    if (type == SQLITE_NULL) return property.optional || property.type == ValueType::toOne ? QVariant() : fallback;
    auto bytes = [&] {
        // SQLite gives a null pointer for a blob of no bytes; the empty literal turns that into an
        // empty value instead of a null one.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(row, column));
        return QByteArray(data ? data : "", sqlite3_column_bytes(row, column));
    };
    auto text = [&] {
        // The text must be asked for before its byte count: the call may convert the column, and
        // the count then belongs to the converted form.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
        return QString::fromUtf8(data ? data : "", sqlite3_column_bytes(row, column));
    };
    switch (property.type) {
    case ValueType::uuid:
    case ValueType::toOne: return QUuid::fromRfc4122(bytes());
    case ValueType::text: return text();
    case ValueType::integer: return qint64(sqlite3_column_int64(row, column));
    case ValueType::real: return sqlite3_column_double(row, column);
    case ValueType::real32: return static_cast<float>(sqlite3_column_double(row, column));
    case ValueType::boolean: return sqlite3_column_int64(row, column) != 0;
    case ValueType::date: return QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(row, column), Qt::UTC);
    case ValueType::blob: return bytes();
    case ValueType::textArray: {
        QStringList list;
        const auto parsed = parseOutsideJson(text().toStdString());
        // Anything but an array reads as an empty list, and elements that are no strings are
        // dropped: ["a",3,"b"] gives a and b.
        if (parsed.is_array()) {
            for (const auto& element : parsed) {
                if (element.is_string()) list << QString::fromStdString(element.get<std::string>());
            }
        }
        return list;
    }
    case ValueType::uuidArray: {
        QList<QUuid> list;
        const auto parsed = parseOutsideJson(text().toStdString());
        if (parsed.is_array()) {
            for (const auto& element : parsed) {
                // A string that is no valid id becomes a null id and keeps its place in the list;
                // it is not dropped.
                if (element.is_string()) list << QUuid::fromString(QString::fromStdString(element.get<std::string>()));
            }
        }
        return QVariant::fromValue(list);
    }
    case ValueType::blobArray: {
        QList<QByteArray> list;
        const QByteArray all = bytes();
        qsizetype at = 0;
        // Steps from length to length. For the 16 bytes of a 3-byte and a 5-byte blob, the
        // position goes 0, 4, 7, 11, 16 and the loop ends, because no further length fits.
        // Checking the length against the remaining bytes before the copy keeps a damaged one from
        // reaching past the end.
        while (at + 4 <= all.size()) {
            const quint32 length = qFromLittleEndian<quint32>(all.constData() + at);
            at += 4;
            if (length > static_cast<quint64>(all.size() - at)) break;  // damaged: keep what is whole
            list << all.mid(at, length);
            at += length;
        }
        return QVariant::fromValue(list);
    }
    }
    return fallback;
}

// The stored folded copy of a text property searched without case and diacritics.
QVariant foldedColumn(const QVariant& value) {
    // An unset text gets a NULL copy, not an empty one.
    return value.isValid() ? QVariant(QString::fromStdString(foldForSearch(value.toString().toStdString()))) : QVariant();
}

// Parameters are bound by position, so this order must be the column order of the insert in
// sqlFor(): first the properties, then the folded copies, both in property order.
QVariantList rowParameters(const PersistentModel& object, const std::vector<QVariant>& values) {
    QVariantList parameters;
    const auto& properties = object.entityInfo().properties;
    for (size_t i = 0; i < properties.size(); ++i) parameters << toColumn(properties[i], values[i]);
    for (size_t i = 0; i < properties.size(); ++i) {
        if (properties[i].foldedForSearch) parameters << foldedColumn(values[i]);
    }
    return parameters;
}

// The assignments and values of an update that writes only the properties set in this context
// (and their folded copies): a whole-row update would write back what another context saved.
struct ChangedColumns {
    QStringList assignments;
    QVariantList parameters;
};

ChangedColumns changedColumns(const PersistentModel& object, const std::vector<QVariant>& values,
                              const std::vector<bool>& changed) {
    ChangedColumns update;
    const auto& properties = object.entityInfo().properties;
    // Assignments and parameters grow together, so the nth mark belongs to the nth value. Here a
    // folded copy directly follows its property, unlike in an insert, which is fine because the
    // statement is built from this same list.
    for (size_t i = 0; i < properties.size() && i < changed.size(); ++i) {
        if (!changed[i]) continue;
        update.assignments << quoted(properties[i].name) + QStringLiteral(" = ?");
        update.parameters << toColumn(properties[i], values[i]);
        if (!properties[i].foldedForSearch) continue;
        update.assignments << QStringLiteral("\"%1\" = ?").arg(foldedColumnName(properties[i]));
        update.parameters << foldedColumn(values[i]);
    }
    return update;
}

StoreError fetchError(const QString& message) {
    return StoreError{StoreError::Code::fetchFailed, message};
}

// Appends " WHERE" with the compiled predicate and its parameters; nothing without a predicate.
// A `contains` the substring index can answer reads its candidates from the index when they are
// few (a rare or absent word); otherwise the rows are scanned in the fetch's order.
void appendWhere(QString& sql, QVariantList& parameters, const detail::NodePtr& predicate,
                 SqliteConnection& connection) {
    if (!predicate) return;
    const auto compiled = detail::compile(*predicate, [&connection](const QString& index, const QString& match) {
        return SearchIndex::hasFewCandidates(connection, index, match);
    });
    sql += QStringLiteral(" WHERE ") + compiled.sql;
    // The predicate's values come first; the LIMIT and OFFSET values are added later, in the same
    // order as their marks in the SQL.
    parameters += compiled.parameters;
}

// Appends " ORDER BY" the sort keys, then rowid. Rows that tie on every key follow the direction
// of the first key: insertion order for an ascending fetch, newest insertion first for a
// descending one. A key that is no property of the entity is an invalid request.
std::expected<void, StoreError> appendOrder(QString& sql, const EntityInfo& entity,
                                            const std::vector<std::pair<int, bool>>& sort) {
    QStringList order;
    for (const auto& [property, ascending] : sort) {
        if (property < 0 || static_cast<size_t>(property) >= entity.properties.size()) {
            return std::unexpected(StoreError{StoreError::Code::invalidRequest, QStringLiteral("unknown sort key")});
        }
        order << quoted(entity.properties[static_cast<size_t>(property)].name) +
                     (ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    // The rowid makes the order complete, so pages cut with LIMIT and OFFSET from unchanged data
    // neither repeat nor skip tied rows. A fetch sorted by startTime descending ends in
    // "startTime" DESC,rowid DESC; one without sort keys is ordered by rowid ASC.
    const bool tiesAscending = sort.empty() || sort.front().second;
    order << (tiesAscending ? QStringLiteral("rowid ASC") : QStringLiteral("rowid DESC"));
    sql += QStringLiteral(" ORDER BY ") + order.join(',');
    return {};
}

}  // namespace

// The identity map has one table per entity, found by the entity's ordinal. The indexer is held
// weakly, so a context does not prolong its life.
ModelContext::ModelContext(std::unique_ptr<SqliteConnection> connection, std::shared_ptr<const void> keepAlive,
                           std::weak_ptr<SearchIndexer> indexer)
    : connection_(std::move(connection)),
      keepAlive_(std::move(keepAlive)),
      indexer_(std::move(indexer)),
      identityMap_(Schema::entities().size()) {}

ModelContext::~ModelContext() = default;

// The first call claims the context for its thread, so it may be created on one thread and then
// used on another. A later call from a different thread is logged and stops a debug build;
// otherwise the work goes on.
void ModelContext::checkThread() {
    const auto current = std::this_thread::get_id();
    if (owner_ == std::thread::id()) {
        owner_ = current;
    } else if (owner_ != current) {
        qCCritical(AppLog::app()) << "A model context was used from a second thread";
        Q_ASSERT_X(false, "ModelContext", "used from a second thread");
    }
}

// Files the object under the id it has now, so the id has to stay the same while the object is in
// the map.
void ModelContext::registerObject(const std::shared_ptr<PersistentModel>& object) {
    identityMap_[static_cast<size_t>(object->entity_->ordinal)].insert(object->id(), object);
}

// Takes the object and the detached objects related to it into the context, recursively. A null or
// deleted object, or one already here, is ignored without a message. Nothing reaches the database
// before a save or a fetch.
void ModelContext::insert(const std::shared_ptr<PersistentModel>& object) {
    checkThread();
    if (!object || object->deleted_) return;
    auto current = object->context_.lock();
    if (current.get() == this) return;
    if (current) {
        qCWarning(AppLog::app()) << "Ignoring insert of an object that belongs to another context";
        return;
    }
    // Set before the recursion below: two detached objects can refer to each other, and the visit
    // that comes back here must find the object already inserted.
    object->context_ = weak_from_this();
    object->pendingInsert_ = true;
    inserted_.push_back(object);
    registerObject(object);
    // These lists hold strong references that serve only until the insert. Moving them out
    // releases them at the end, and with them a cycle between two objects that were detached.
    auto targets = std::move(object->detachedTargets_);
    object->detachedTargets_.clear();
    for (auto& [index, target] : targets) {
        if (!target->modelContext()) insert(target);
    }
    auto sources = std::move(object->detachedSources_);
    object->detachedSources_.clear();
    for (auto& [index, source] : sources) {
        // Only sources that still refer to this object come along.
        const auto it = source->detachedTargets_.find(index);
        if (it != source->detachedTargets_.end() && it->second == object && !source->modelContext()) insert(source);
    }
}

// References held by loaded objects are cleared at once, while the rows change only with the next
// save. An object that is null, already deleted or from another context is ignored.
void ModelContext::remove(const std::shared_ptr<PersistentModel>& object) {
    checkThread();
    if (!object || object->deleted_ || object->context_.lock().get() != this) return;
    object->deleted_ = true;
    nullifyReferencesTo(*object);
    // An object that was never saved has no row to delete, so it just leaves the lists and the
    // map, and the save knows nothing of it.
    if (object->pendingInsert_) {
        object->pendingInsert_ = false;
        std::erase(inserted_, object);
        std::erase(changed_, object);
        identityMap_[static_cast<size_t>(object->entity_->ordinal)].remove(object->id());
        return;
    }
    // A saved object stays in the identity map, marked as deleted. objectWithId() can then answer
    // null although the row exists until the save.
    deleted_.push_back(object);
}

// Looks through the loaded objects of every entity with a reference to the target's entity.
// Entities are compared by address, which needs one EntityInfo per entity.
void ModelContext::nullifyReferencesTo(const PersistentModel& target) {
    const QUuid id = target.id();
    for (const EntityInfo* entity : Schema::entities()) {
        for (size_t p = 0; p < entity->properties.size(); ++p) {
            const PropertyInfo& property = entity->properties[p];
            if (property.type != ValueType::toOne || &property.target() != target.entity_) continue;
            for (const auto& weak : identityMap_[static_cast<size_t>(entity->ordinal)]) {
                auto object = weak.lock();
                if (object && object->values_[p].isValid() && object->values_[p].toUuid() == id) {
                    // Set directly, without noteChanged(): writePending() clears the same
                    // references in the rows when it deletes the target, so no separate update is
                    // needed.
                    object->values_[p] = QVariant();
                }
            }
        }
    }
}

// An object waiting for its insert needs no note, as the insert writes its whole row, and a
// deleted one has nothing left to update.
void ModelContext::noteChanged(PersistentModel& object, int index) {
    if (object.pendingInsert_ || object.deleted_) return;
    // The first change since the last save starts a clean mask and puts the object in the list
    // once. Setting property 1 and then property 3 gives one list entry and an update of just
    // those two properties and their folded copies.
    if (!object.pendingChange_) {
        object.pendingChange_ = true;
        object.changedValues_.assign(object.values_.size(), false);
        changed_.push_back(object.shared_from_this());
    }
    object.changedValues_[static_cast<size_t>(index)] = true;
}

bool ModelContext::hasChanges() const {
    return !inserted_.empty() || !changed_.empty() || !deleted_.empty();
}

// The chosen number of saves will write their rows and then fail with this message, which
// exercises the rollback. A save without changes uses up one of them too.
void ModelContext::failNextSavesForTesting(int count, const QString& message) {
    injectedFailures_ = count;
    injectedFailureMessage_ = message;
}

// Needs an open transaction or savepoint, and leaves the lists and flags alone. That is why a
// fetch can run it, undo it and have a later save run it again. Deletes come last, so they also
// clear references that the inserts and updates before them have just written.
std::expected<void, QString> ModelContext::writePending() {
    for (const auto& object : inserted_) {
        if (auto r = connection_->run(sqlFor(*object->entity_).insert, rowParameters(*object, object->values_)); !r) {
            return r;
        }
    }
    for (const auto& object : changed_) {
        // An object removed after it was changed needs no update, because its row is deleted
        // below.
        if (object->deleted_ || !object->persisted_) continue;
        const ChangedColumns update = changedColumns(*object, object->values_, object->changedValues_);
        if (update.assignments.isEmpty()) continue;
        QVariantList parameters = update.parameters;
        // The id goes last, for the mark in the WHERE clause after the assignments.
        parameters << object->id();
        const QString sql = QStringLiteral("UPDATE ") + quoted(object->entity_->name) + QStringLiteral(" SET ") +
                            update.assignments.join(',') + QStringLiteral(" WHERE \"id\" = ?");
        if (auto r = connection_->run(sql, parameters); !r) return r;
    }
    for (const auto& object : deleted_) {
        // Reaches rows that no loaded object stands for. Deleting a Meeting sets the meeting
        // reference of its MeetingSummary to NULL, whether or not that summary was ever fetched.
        for (const EntityInfo* entity : Schema::entities()) {
            for (const PropertyInfo& property : entity->properties) {
                if (property.type != ValueType::toOne || &property.target() != object->entity_) continue;
                const QString sql = QStringLiteral("UPDATE %1 SET %2 = NULL WHERE %2 = ?")
                                        .arg(quoted(entity->name), quoted(property.name));
                if (auto r = connection_->run(sql, {object->id()}); !r) return r;
            }
        }
        if (auto r = connection_->run(sqlFor(*object->entity_).remove, {object->id()}); !r) return r;
    }
    return {};
}

// Without waiting, a statement that meets a lock fails at once instead of retrying for up to
// kLockWait.
void ModelContext::setWaitsForLocks(bool waits) {
    checkThread();
    connection_->setLockWait(waits ? SqliteConnection::kLockWait : std::chrono::milliseconds(0));
}

void ModelContext::rollBackOpenTransaction() {
    // SQLite itself rolls the whole transaction back after some errors (a full disk, an I/O
    // error) and only the failed statement after others: ask the connection, not the error.
    if (connection_->inTransaction()) (void)connection_->execute("ROLLBACK");
}

std::expected<void, StoreError> ModelContext::save() {
    checkThread();
    // With nothing to write, the save takes no lock and posts no notification.
    if (!hasChanges() && injectedFailures_ == 0) return {};
    // Takes the write lock before the first write, so a busy database shows up here. The pending
    // work is untouched then, and the save can be tried again.
    if (auto r = connection_->execute("BEGIN IMMEDIATE"); !r) {
        return std::unexpected(StoreError{StoreError::Code::saveFailed, r.error()});
    }
    return commitPending();
}

// Runs prepare under the write lock, so nothing it reads can be changed by another connection
// before the commit. The result is false if prepare declined and true if the save went through,
// even with nothing to write.
std::expected<bool, StoreError> ModelContext::saveAfter(const std::function<bool()>& prepare) {
    checkThread();
    if (auto r = connection_->execute("BEGIN IMMEDIATE"); !r) {
        return std::unexpected(StoreError{StoreError::Code::saveFailed, r.error()});
    }
    if (!prepare()) {
        // Only the database is rolled back. Changes that prepare made to objects remain pending in
        // the context.
        rollBackOpenTransaction();
        return false;
    }
    // A failed fetch inside `prepare` may have cost the transaction: what it read is no longer
    // guarded, and the writes would each commit on their own.
    if (!connection_->inTransaction()) {
        return std::unexpected(StoreError{StoreError::Code::saveFailed,
                                          QStringLiteral("the save's transaction ended while preparing it")});
    }
    if (!hasChanges() && injectedFailures_ == 0) {
        // Nothing has been written, so this merely releases the lock.
        rollBackOpenTransaction();
        return true;
    }
    if (auto committed = commitPending(); !committed) return std::unexpected(committed.error());
    return true;
}

// Expects the caller's BEGIN IMMEDIATE to be in force and ends that transaction either way. After
// a failure the lists and flags are as before, so a later save writes the same work again.
std::expected<void, StoreError> ModelContext::commitPending() {
    auto fail = [this](const QString& message) -> std::expected<void, StoreError> {
        rollBackOpenTransaction();
        return std::unexpected(StoreError{StoreError::Code::saveFailed, message});
    };
    if (auto r = writePending(); !r) return fail(r.error());
    // Placed after the writes, so an injected failure has real work to roll back.
    if (injectedFailures_ > 0) {
        --injectedFailures_;
        return fail(injectedFailureMessage_);
    }
    // With an indexer alive, indexing is left to it and the save stays short. Without one, the
    // search index is brought fully up to date inside this transaction, so rows and index are
    // committed together.
    const std::shared_ptr<SearchIndexer> indexer = indexer_.lock();
    if (!indexer) {
        if (auto r = SearchIndex::catchUp(*connection_, std::numeric_limits<int>::max()); !r) return fail(r.error());
    }
    if (auto r = connection_->execute("COMMIT"); !r) return fail(r.error());
    // Told only after the COMMIT, because the indexer's own connection cannot see the rows before
    // it.
    if (indexer) indexer->noteSave();

    // From here on the rows are permanent, and only now may the objects count as saved.
    for (const auto& object : inserted_) {
        object->pendingInsert_ = false;
        object->persisted_ = true;
    }
    for (const auto& object : changed_) object->pendingChange_ = false;
    for (const auto& object : deleted_) {
        // Objects first read after the remove still name the deleted row; the database no
        // longer does, and a later update must not write the reference back.
        nullifyReferencesTo(*object);
        object->persisted_ = false;
        auto& map = identityMap_[static_cast<size_t>(object->entity_->ordinal)];
        // The entry goes only if it still points to this object; another object registered under
        // the same id keeps its place.
        if (auto it = map.find(object->id()); it != map.end() && it->lock() == object) map.erase(it);
    }
    inserted_.clear();
    changed_.clear();
    deleted_.clear();
    // The map holds weak references, so entries of objects that nobody holds any longer are swept
    // out here.
    for (auto& map : identityMap_) {
        for (auto it = map.begin(); it != map.end();) it = it->expired() ? map.erase(it) : std::next(it);
    }
    // Posted last, when the lists are empty, so a receiver that looks at this context finds the
    // save complete.
    StoreNotifications::shared()->postDidSave();
    return {};
}

// Fetches between this call and endReadTransaction() see one state of the database, whatever other
// connections commit meanwhile. SQLite does not nest BEGIN, so a second call before the end fails.
std::expected<void, StoreError> ModelContext::beginReadTransaction() {
    checkThread();
    if (auto r = connection_->execute("BEGIN DEFERRED"); !r) return std::unexpected(fetchError(r.error()));
    // The snapshot is taken at the first read, so read now: later fetches all see this moment.
    if (auto r = connection_->execute("SELECT count(*) FROM quorix_metadata"); !r) {
        (void)connection_->execute("ROLLBACK");
        return std::unexpected(fetchError(r.error()));
    }
    return {};
}

void ModelContext::endReadTransaction() {
    // Nothing was written under this transaction by the fetches, as their savepoints are rolled
    // back; the COMMIT lets go of the snapshot.
    checkThread();
    (void)connection_->execute("COMMIT");
}

std::expected<ReadTransaction, StoreError> ReadTransaction::begin(const std::shared_ptr<ModelContext>& context) {
    // A ReadTransaction exists only if the BEGIN succeeded, so its destructor has a transaction to
    // end.
    if (auto r = context->beginReadTransaction(); !r) return std::unexpected(r.error());
    return ReadTransaction(context);
}

ReadTransaction::~ReadTransaction() {
    if (context_) context_->endReadTransaction();
}

// Turns the current row into the one object for its id. The row must come from the entity's select
// in sqlFor(), with the id in column 0 and the others in property order.
std::shared_ptr<PersistentModel> ModelContext::registerRow(const EntityInfo& entity, sqlite3_stmt* row) {
    const QUuid id = fromColumn(entity.properties[0], row, 0, QVariant()).toUuid();
    auto& map = identityMap_[static_cast<size_t>(entity.ordinal)];
    std::shared_ptr<PersistentModel> object;
    // An entry whose object is gone counts as not found; a new object is made and replaces it in
    // the map.
    if (auto it = map.find(id); it != map.end()) object = it->lock();
    const bool fresh = !object;
    if (fresh) {
        object = entity.makeBlank();
        object->context_ = weak_from_this();
        object->persisted_ = true;
    } else if (object->pendingInsert_ || object->pendingChange_ || object->deleted_) {
        return object;  // unsaved values win over the row
    }
    // An object without unsaved work is refreshed even if it was loaded before, so a fetch brings
    // in what other contexts have saved.
    for (size_t i = 0; i < entity.properties.size(); ++i) {
        object->values_[i] = fromColumn(entity.properties[i], row, static_cast<int>(i), object->values_[i]);
    }
    if (fresh) map.insert(id, object);
    return object;
}

// A savepoint opened outside a transaction starts one itself. In that case a plain ROLLBACK ends
// it, and no lock stays behind.
void ModelContext::endPendingView(bool ownsTransaction) {
    if (ownsTransaction) {
        rollBackOpenTransaction();
    } else {
        // Inside a caller's transaction: only the savepoint goes (a nested release commits
        // nothing). An error that already rolled the whole transaction back took it along.
        (void)connection_->execute("ROLLBACK TO quorix_pending; RELEASE quorix_pending");
    }
}

// When the context has unsaved work, fetches run inside a savepoint holding that work, which is
// rolled back afterwards: the database answers as if the context had saved.
#define QUORIX_WITH_PENDING_VISIBLE(body)                                       \
    const bool pendingView = hasChanges();                                      \
    const bool ownsTransaction = pendingView && !connection_->inTransaction();  \
    if (pendingView) {                                                          \
        if (auto r = connection_->execute("SAVEPOINT quorix_pending"); !r) {    \
            return std::unexpected(fetchError(r.error()));                      \
        }                                                                       \
        if (auto r = writePending(); !r) {                                      \
            endPendingView(ownsTransaction);                                    \
            return std::unexpected(fetchError(r.error()));                      \
        }                                                                       \
    }                                                                           \
    auto result = body();                                                       \
    if (pendingView) endPendingView(ownsTransaction);                           \
    return result;

std::expected<std::vector<std::shared_ptr<PersistentModel>>, StoreError> ModelContext::fetchObjects(
    const EntityInfo& entity, const detail::NodePtr& predicate, const std::vector<std::pair<int, bool>>& sort,
    std::optional<qint64> limit, std::optional<qint64> offset, const std::vector<int>& prefetch) {
    checkThread();
    // Checked before any SQL runs, since prefetchTargets() uses the property as an index and asks
    // for its target without checking again.
    for (const int property : prefetch) {
        if (property < 0 || static_cast<size_t>(property) >= entity.properties.size() ||
            entity.properties[static_cast<size_t>(property)].type != ValueType::toOne) {
            return std::unexpected(
                StoreError{StoreError::Code::invalidRequest, QStringLiteral("prefetch of a property that is no relationship")});
        }
    }
    QString sql = sqlFor(entity).select;
    QVariantList parameters;
    appendWhere(sql, parameters, predicate, *connection_);
    if (auto ordered = appendOrder(sql, entity, sort); !ordered) return std::unexpected(ordered.error());
    // SQLite has no OFFSET without LIMIT, and a negative limit means none: an offset of 20 alone
    // binds -1 and 20.
    if (limit || offset) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        parameters << (limit ? *limit : qint64(-1)) << (offset ? *offset : qint64(0));
    }
    // Kept as a lambda so that the savepoint with the pending work can be opened before it and
    // rolled back after it on every path.
    auto body = [&]() -> std::expected<std::vector<std::shared_ptr<PersistentModel>>, StoreError> {
        auto statement = connection_->prepare(sql, parameters);
        if (!statement) return std::unexpected(fetchError(statement.error()));
        std::vector<std::shared_ptr<PersistentModel>> rows;
        int rc;
        while ((rc = sqlite3_step(*statement)) == SQLITE_ROW) rows.push_back(registerRow(entity, *statement));
        // The error text is read before the reset, while it still belongs to this step. A null
        // text stands for success.
        const QString message = rc == SQLITE_DONE ? QString() : connection_->lastError();
        sqlite3_reset(*statement);
        if (!message.isNull()) return std::unexpected(fetchError(message));
        // Runs inside the same pending view, so the related objects match the rows just read.
        for (const int property : prefetch) {
            if (auto prefetched = prefetchTargets(entity, property, rows); !prefetched) {
                return std::unexpected(prefetched.error());
            }
        }
        return rows;
    };
    QUORIX_WITH_PENDING_VISIBLE(body)
}

// Collects the ids the rows refer to, loads those not in memory in batches, then hands each row a
// strong reference to its target. This replaces one lookup per row by a few queries.
std::expected<void, StoreError> ModelContext::prefetchTargets(
    const EntityInfo& entity, int property, const std::vector<std::shared_ptr<PersistentModel>>& rows) {
    const auto index = static_cast<size_t>(property);
    const EntityInfo& target = entity.properties[index].target();
    auto& map = identityMap_[static_cast<size_t>(target.ordinal)];
    const auto inMemory = [&map](const QUuid& id) -> std::shared_ptr<PersistentModel> {
        const auto it = map.constFind(id);
        return it == map.constEnd() ? nullptr : it->lock();
    };
    QList<QUuid> missing;
    QSet<QUuid> seen;
    for (const auto& row : rows) {
        const QVariant& value = row->values_[index];
        if (!value.isValid()) continue;
        const QUuid id = value.toUuid();
        // Rows often share a target. If they refer to A, B and A again, and B is in memory, only A
        // is loaded, and only once.
        if (seen.contains(id)) continue;
        seen.insert(id);
        if (!inMemory(id)) missing.append(id);
    }
    // Held here until the rows hold them: the identity map alone keeps nothing alive.
    std::vector<std::shared_ptr<PersistentModel>> loaded;
    constexpr qsizetype kBatch = 500;
    // Batches keep the number of marks below SQLite's limit on parameters. For 1200 missing ids
    // there are three queries, with 500, 500 and 200 marks.
    for (qsizetype from = 0; from < missing.size(); from += kBatch) {
        QVariantList parameters;
        QStringList marks;
        for (const QUuid& id : missing.mid(from, kBatch)) {
            parameters << id;
            marks << QStringLiteral("?");
        }
        auto statement = connection_->prepare(
            sqlFor(target).select + QStringLiteral(" WHERE \"id\" IN (") + marks.join(',') + QStringLiteral(")"), parameters);
        if (!statement) return std::unexpected(fetchError(statement.error()));
        int rc;
        while ((rc = sqlite3_step(*statement)) == SQLITE_ROW) loaded.push_back(registerRow(target, *statement));
        const QString message = rc == SQLITE_DONE ? QString() : connection_->lastError();
        sqlite3_reset(*statement);
        if (!message.isNull()) return std::unexpected(fetchError(message));
    }
    for (const auto& row : rows) {
        const QVariant& value = row->values_[index];
        auto related = value.isValid() ? inMemory(value.toUuid()) : nullptr;
        if (related) {
            row->prefetched_[property] = std::move(related);
        } else {
            // The reference is unset or its target was not found, so an object from an earlier
            // prefetch must not linger.
            row->prefetched_.erase(property);
        }
    }
    return {};
}

// Reads chosen columns as plain values, without creating objects or touching the identity map,
// which suits a pass over many rows. The visitor gets the values in the order of the requested
// properties and returns false to stop.
std::expected<void, StoreError> ModelContext::visitObjectValues(
    const EntityInfo& entity, const detail::NodePtr& predicate, const std::vector<std::pair<int, bool>>& sort,
    const std::vector<int>& properties, const std::function<bool(const QVariantList&)>& visit) {
    checkThread();
    QStringList columns;
    for (const int property : properties) {
        if (property < 0 || static_cast<size_t>(property) >= entity.properties.size()) {
            return std::unexpected(StoreError{StoreError::Code::invalidRequest, QStringLiteral("unknown property")});
        }
        columns << quoted(entity.properties[static_cast<size_t>(property)].name);
    }
    // Without columns there is nothing to select: the call succeeds and visit is not called.
    if (columns.isEmpty()) return {};
    QString sql = QStringLiteral("SELECT ") + columns.join(',') + QStringLiteral(" FROM ") + quoted(entity.name);
    QVariantList parameters;
    appendWhere(sql, parameters, predicate, *connection_);
    if (auto ordered = appendOrder(sql, entity, sort); !ordered) return std::unexpected(ordered.error());
    auto body = [&]() -> std::expected<void, StoreError> {
        auto statement = connection_->prepare(sql, parameters);
        if (!statement) return std::unexpected(fetchError(statement.error()));
        QVariantList values;
        int rc;
        while ((rc = sqlite3_step(*statement)) == SQLITE_ROW) {
            // One list is reused for all rows, so a visitor that wants to keep values must copy
            // them.
            values.clear();
            for (int column = 0; column < static_cast<int>(properties.size()); ++column) {
                // With no fallback, a NULL arrives as an unset value even for a property that is
                // not optional, unlike in fetchObjects().
                values << fromColumn(entity.properties[static_cast<size_t>(properties[static_cast<size_t>(column)])],
                                     *statement, column, QVariant());
            }
            if (!visit(values)) {
                // Stopping early is a success, so it is made to look like the normal end of the
                // rows.
                rc = SQLITE_DONE;
                break;
            }
        }
        const QString message = rc == SQLITE_DONE ? QString() : connection_->lastError();
        sqlite3_reset(*statement);
        if (!message.isNull()) return std::unexpected(fetchError(message));
        return {};
    };
    QUORIX_WITH_PENDING_VISIBLE(body)
}

// Lets SQLite count, so no objects are created; unsaved inserts and removes are included through
// the pending view.
std::expected<qint64, StoreError> ModelContext::countObjects(const EntityInfo& entity,
                                                             const detail::NodePtr& predicate) {
    checkThread();
    QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + quoted(entity.name);
    QVariantList parameters;
    appendWhere(sql, parameters, predicate, *connection_);
    auto body = [&]() -> std::expected<qint64, StoreError> {
        auto statement = connection_->prepare(sql, parameters);
        if (!statement) return std::unexpected(fetchError(statement.error()));
        const int rc = sqlite3_step(*statement);
        // COUNT(*) yields exactly one row even for an empty table, so any other result of the step
        // is an error.
        const qint64 count = rc == SQLITE_ROW ? sqlite3_column_int64(*statement, 0) : 0;
        const QString message = rc == SQLITE_ROW ? QString() : connection_->lastError();
        sqlite3_reset(*statement);
        if (!message.isNull()) return std::unexpected(fetchError(message));
        return count;
    };
    QUORIX_WITH_PENDING_VISIBLE(body)
}

#undef QUORIX_WITH_PENDING_VISIBLE

// Answers from memory if the object is loaded, without refreshing it from its row. An object
// removed but not yet saved gives null, although its row is still there.
std::shared_ptr<PersistentModel> ModelContext::objectWithId(const EntityInfo& entity, const QUuid& id) {
    checkThread();
    auto& map = identityMap_[static_cast<size_t>(entity.ordinal)];
    if (auto it = map.find(id); it != map.end()) {
        if (auto object = it->lock()) return object->deleted_ ? nullptr : object;
    }
    // Unsaved objects are all in the identity map, so the stored row is the answer.
    auto statement = connection_->prepare(sqlFor(entity).select + QStringLiteral(" WHERE \"id\" = ? LIMIT 1"), {id});
    // The caller cannot tell a failed lookup from a missing row; both give null, and the log has
    // the difference.
    if (!statement) {
        qCWarning(AppLog::app()) << "Lookup by id failed:" << statement.error();
        return nullptr;
    }
    std::shared_ptr<PersistentModel> object;
    if (sqlite3_step(*statement) == SQLITE_ROW) object = registerRow(entity, *statement);
    sqlite3_reset(*statement);
    return object;
}

}  // namespace quorix
