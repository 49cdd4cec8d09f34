#pragma once

#include "model/schema.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class ModelContext;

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
    // relationship, including unsaved changes of the context); empty while in no context.
    std::vector<std::shared_ptr<PersistentModel>> inverseObjects(const EntityInfo& source,
                                                                 int index) const;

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
    std::weak_ptr<ModelContext> context_;
    bool persisted_ = false;      // the row exists in the database
    bool pendingInsert_ = false;
    bool pendingChange_ = false;
    bool deleted_ = false;
};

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

}  // namespace quorix
