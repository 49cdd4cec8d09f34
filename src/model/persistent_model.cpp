/*
 * Holds a model object's property values in one list, indexed as in its entity's property table,
 * and reports each change made through setValue to the owning context. To-one relations are stored
 * as the target's id and looked up through the context when read; to-many relations are fetched by
 * asking which source rows refer to this object's id. The context is held weakly, so an object can
 * exist without one. Until it joins one, it keeps strong references to its related objects,
 * because there is nothing to resolve their ids.
 */
#include "model/persistent_model.h"

#include "core/app_log.h"
#include "model/model_context.h"

namespace quorix {

// Every property must get exactly one slot, in table order, since all accessors use the property
// index directly. Optional and to-one slots start as an invalid QVariant, which means "no value".
PersistentModel::PersistentModel(const EntityInfo& entity) : entity_(&entity) {
    values_.reserve(entity.properties.size());
    for (const PropertyInfo& property : entity.properties) {
        if (property.optional || property.type == ValueType::toOne) {
            values_.emplace_back();
            continue;
        }
        switch (property.type) {
        case ValueType::uuid: values_.emplace_back(QUuid()); break;
        case ValueType::text:
            values_.emplace_back(property.declaredDefault ? QString::fromUtf8(property.declaredDefault) : QString(""));
            break;
        case ValueType::integer: values_.emplace_back(qint64(0)); break;
        case ValueType::real: values_.emplace_back(0.0); break;
        case ValueType::real32: values_.emplace_back(0.0f); break;
        case ValueType::boolean: values_.emplace_back(false); break;
        case ValueType::date: values_.emplace_back(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)); break;
        case ValueType::blob: values_.emplace_back(QByteArray("")); break;
        case ValueType::textArray: values_.emplace_back(QStringList()); break;
        case ValueType::blobArray: values_.emplace_back(QVariant::fromValue(QList<QByteArray>())); break;
        case ValueType::uuidArray: values_.emplace_back(QVariant::fromValue(QList<QUuid>())); break;
        case ValueType::toOne: values_.emplace_back(); break;
        }
    }
}

PersistentModel::~PersistentModel() = default;

QUuid PersistentModel::id() const {
    // Relies on the entity listing its id as property 0.
    return values_[0].toUuid();
}

std::shared_ptr<ModelContext> PersistentModel::modelContext() const {
    return context_.lock();
}

void PersistentModel::assignFreshId() {
    // Writes the slot directly, so unlike setValue it does not notify a context.
    values_[0] = QUuid::createUuid();
}

void PersistentModel::setValue(int index, QVariant value) {
    values_[static_cast<size_t>(index)] = std::move(value);
    // Runs after the store, so the context sees the new value. It is also called when the new
    // value equals the old one.
    if (auto context = context_.lock()) context->noteChanged(*this, index);
}

QString PersistentModel::textValue(int index) const {
    return value(index).toString();
}

std::optional<QString> PersistentModel::optionalText(int index) const {
    const QVariant& v = value(index);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

QDateTime PersistentModel::dateValue(int index) const {
    return value(index).toDateTime();
}

std::optional<QDateTime> PersistentModel::optionalDate(int index) const {
    const QVariant& v = value(index);
    if (!v.isValid()) return std::nullopt;
    return v.toDateTime();
}

QVariant PersistentModel::fromOptional(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}

QVariant PersistentModel::fromOptional(const std::optional<QDateTime>& value) {
    // Normalised to UTC: 14:00 at +02:00 is stored as 12:00 UTC.
    return value ? QVariant(value->toUTC()) : QVariant();
}

std::shared_ptr<PersistentModel> PersistentModel::relatedObject(int index) const {
    // A directly held target wins, because its id may not be resolvable through a context.
    if (auto it = detachedTargets_.find(index); it != detachedTargets_.end()) return it->second;
    const QVariant& v = value(index);
    if (!v.isValid()) return nullptr;
    auto context = context_.lock();
    if (!context) return nullptr;
    const PropertyInfo& property = entity_->properties[static_cast<size_t>(index)];
    return context->objectWithId(property.target(), v.toUuid());
}

void PersistentModel::setRelatedObject(int index, const std::shared_ptr<PersistentModel>& target) {
    // Drop what was held for the previous target first, or relatedObject would keep returning it.
    detachedTargets_.erase(index);
    prefetched_.erase(index);
    if (!target) {
        setValue(index, QVariant());
        return;
    }
    auto context = context_.lock();
    if (context && !target->modelContext()) {
        // The target joins the context before this object's reference to it is recorded.
        context->insert(target);
    } else if (!context) {
        detachedTargets_[index] = target;
    }
    setValue(index, target->id());
}

void PersistentModel::adoptSource(int index, const std::shared_ptr<PersistentModel>& source) {
    if (!source || source->modelContext()) return;
    if (auto context = modelContext()) {
        context->insert(source);
        return;
    }
    // Without a context the source is kept alive here, together with the property index it was
    // given for.
    detachedSources_.emplace_back(index, source);
}

std::vector<std::shared_ptr<PersistentModel>> PersistentModel::inverseObjects(const EntityInfo& source,
                                                                              int index) const {
    auto rows = fetchInverseObjects(source, index, nullptr, {}, std::nullopt, std::nullopt, {});
    if (!rows) {
        qCWarning(AppLog::app()) << "Relationship read failed:" << rows.error().description();
        // A failed read looks the same as no related objects; use fetchInverseObjects where the
        // difference matters.
        return {};
    }
    return *rows;
}

std::expected<std::vector<std::shared_ptr<PersistentModel>>, StoreError> PersistentModel::fetchInverseObjects(
    const EntityInfo& source, int index, const detail::NodePtr& predicate, const std::vector<std::pair<int, bool>>& sort,
    std::optional<qint64> limit, std::optional<qint64> offset, const std::vector<int>& prefetch) const {
    auto context = context_.lock();
    // Having no context is an empty success, not an error, and sources held in detachedSources_
    // are not included.
    if (!context) return std::vector<std::shared_ptr<PersistentModel>>{};
    detail::NodePtr condition = detail::makeCompare(source, index, detail::PredicateNode::Op::equal, id());
    if (predicate) {
        // The caller's predicate can only narrow the result to fewer of this object's sources,
        // never reach another's.
        condition = detail::makeLogical(detail::PredicateNode::Kind::conjunction, condition, predicate);
    }
    return context->fetchObjects(source, condition, sort, limit, offset, prefetch);
}

}  // namespace quorix
