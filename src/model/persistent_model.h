#pragma once

#include "model/fetch_descriptor.h"
#include "model/schema.h"
#include "model/store_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class ModelContext;
class PersistentModel;

// Typed helpers for the model classes.
template <class T>
std::vector<std::shared_ptr<T>> castAll(const std::vector<std::shared_ptr<PersistentModel>>& objects) {
    std::vector<std::shared_ptr<T>> result;
    result.reserve(objects.size());
    for (const auto& object : objects) {
        result.push_back(std::static_pointer_cast<T>(object));
    }
    return result;
}

// Base of the nine model types. An object gets a fresh random `id` when it is created, belongs
// to no context until it is inserted, and is held as std::shared_ptr. Identity is the object
// itself: the same row read twice through one context is the same object; through two contexts
// it is two objects with the same id. Not thread-safe: an object lives on its context's thread.
class PersistentModel : public std::enable_shared_from_this<PersistentModel> {
public:
    virtual ~PersistentModel();
    PersistentModel(const PersistentModel&) = delete;
    PersistentModel& operator=(const PersistentModel&) = delete;

    QUuid id() const;
    // The context the object was inserted into or fetched through; null before insertion (or
    // once that context is gone).
    std::shared_ptr<ModelContext> modelContext() const;
    // True once remove() was called on the object (before and after the deletion is saved).
    bool isDeleted() const { return deleted_; }
    const EntityInfo& entityInfo() const { return *entity_; }

    // Objects of `source` whose to-one property `index` names this object (the derived side of a
    // relationship, including unsaved changes of the context); empty while in no context. A read
    // error is logged and reads as empty: fetchInverseObjects() returns it instead.
    std::vector<std::shared_ptr<PersistentModel>> inverseObjects(const EntityInfo& source,
                                                                 int index) const;
    // The same objects as one fetch, narrowed by `predicate` (may be null), sorted, limited and
    // with relationships prefetched as a FetchDescriptor asks; the store's error comes back to
    // the caller. Empty while in no context.
    std::expected<std::vector<std::shared_ptr<PersistentModel>>, StoreError> fetchInverseObjects(
        const EntityInfo& source, int index, const detail::NodePtr& predicate,
        const std::vector<std::pair<int, bool>>& sort, std::optional<qint64> limit, std::optional<qint64> offset,
        const std::vector<int>& prefetch) const;

protected:
    explicit PersistentModel(const EntityInfo& entity);
    // Gives a new object its fresh id (creation functions call it first).
    void assignFreshId();

    const QVariant& value(int index) const { return values_[static_cast<size_t>(index)]; }
    // Stores a value and records the object as changed in its context.
    void setValue(int index, QVariant value);

    QString textValue(int index) const;
    std::optional<QString> optionalText(int index) const;
    QDateTime dateValue(int index) const;
    std::optional<QDateTime> optionalDate(int index) const;
    static QVariant fromOptional(const std::optional<QString>& value);
    static QVariant fromOptional(const std::optional<QDateTime>& value);

    // The typed form of fetchInverseObjects() behind the models' fetchX() accessors.
    template <class S>
    std::expected<std::vector<std::shared_ptr<S>>, StoreError> fetchInverse(int index,
                                                                           const FetchDescriptor<S>& d) const {
        std::vector<std::pair<int, bool>> sort;
        for (const auto& key : d.sortBy) sort.emplace_back(key.property, key.ascending);
        std::vector<int> prefetch;
        for (const auto& key : d.relationshipsToPrefetch) prefetch.push_back(key.property);
        auto rows = fetchInverseObjects(S::entity(), index, d.predicate ? d.predicate->node() : nullptr, sort,
                                        d.fetchLimit, d.fetchOffset, prefetch);
        if (!rows) return std::unexpected(rows.error());
        return castAll<S>(*rows);
    }

    // To-one relationships: the related object (resolved through the context), or null.
    std::shared_ptr<PersistentModel> relatedObject(int index) const;
    void setRelatedObject(int index, const std::shared_ptr<PersistentModel>& target);
    // The to-many side: `source`'s to-one `index` was just set to this object. A source in no
    // context joins this object's context, at once or when this object is inserted.
    void adoptSource(int index, const std::shared_ptr<PersistentModel>& source);

private:
    friend class ModelContext;

    const EntityInfo* entity_;
    std::vector<QVariant> values_;
    // Targets of to-one relationships that were in no context when they were set; they are
    // inserted along with this object.
    std::map<int, std::shared_ptr<PersistentModel>> detachedTargets_;
    // Objects in no context that were made to refer to this one through its to-many side while
    // it was in no context either; they are inserted along with it.
    std::vector<std::pair<int, std::shared_ptr<PersistentModel>>> detachedSources_;
    // Targets of to-one relationships read along with this object by a prefetching fetch, kept
    // alive so that reading the relationship finds them in the identity map. The schema's to-one
    // relationships form no cycle, so these references never keep each other alive.
    std::map<int, std::shared_ptr<PersistentModel>> prefetched_;
    std::weak_ptr<ModelContext> context_;
    bool persisted_ = false;      // the row exists in the database
    bool pendingInsert_ = false;
    bool pendingChange_ = false;
    // While pendingChange_: which properties were set since the last save. An update writes
    // only those, so it never writes back a value another context saved meanwhile.
    std::vector<bool> changedValues_;
    bool deleted_ = false;
};

}  // namespace quorix
