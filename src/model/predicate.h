#pragma once

#include "model/schema.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace quorix {

// Predicates are small expression trees over typed field handles (Transcript::Fields::startTime
// and the like). They are compiled to SQL in which every value is a bound parameter; column
// names come only from the schema, so a field of the wrong entity or a misspelt name does not
// compile.
namespace detail {

struct PredicateNode {
    enum class Kind { compare, isAbsent, in, contains, through, conjunction, disjunction, negation };
    enum class Op { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual };

    Kind kind = Kind::compare;
    const EntityInfo* entity = nullptr;  // the entity the property belongs to
    int property = 0;
    Op op = Op::equal;
    QVariant value;                      // compare, contains
    QVariantList values;                 // in
    std::shared_ptr<const PredicateNode> left;   // conjunction, disjunction, negation, through
    std::shared_ptr<const PredicateNode> right;
};

using NodePtr = std::shared_ptr<const PredicateNode>;

NodePtr makeCompare(const EntityInfo& entity, int property, PredicateNode::Op op, QVariant value);
NodePtr makeIsAbsent(const EntityInfo& entity, int property);
NodePtr makeIn(const EntityInfo& entity, int property, QVariantList values);
NodePtr makeContains(const EntityInfo& entity, int property, const QString& needle);
NodePtr makeThrough(const EntityInfo& entity, int property, NodePtr targetPredicate);
NodePtr makeLogical(PredicateNode::Kind kind, NodePtr left, NodePtr right);

// SQL for a WHERE clause and its parameters, in order.
struct CompiledPredicate {
    QString sql;
    QVariantList parameters;
};
// Asked for each `contains` on a folded copy whose needle the substring index can answer: whether
// to read the candidates from `index` with `match` (true) or scan the folded copy (false).
using IndexChoice = std::function<bool(const QString& index, const QString& match)>;
CompiledPredicate compile(const PredicateNode& node, const IndexChoice& useIndex = {});

}  // namespace detail

template <class M>
class Predicate {
public:
    explicit Predicate(detail::NodePtr node) : node_(std::move(node)) {}
    const detail::NodePtr& node() const { return node_; }

    friend Predicate operator&&(const Predicate& a, const Predicate& b) {
        return Predicate(detail::makeLogical(detail::PredicateNode::Kind::conjunction, a.node_, b.node_));
    }
    friend Predicate operator||(const Predicate& a, const Predicate& b) {
        return Predicate(detail::makeLogical(detail::PredicateNode::Kind::disjunction, a.node_, b.node_));
    }
    friend Predicate operator!(const Predicate& a) {
        return Predicate(detail::makeLogical(detail::PredicateNode::Kind::negation, a.node_, nullptr));
    }

private:
    detail::NodePtr node_;
};

template <class M>
struct SortKey {
    int property;
    bool ascending;
};

// A to-one relationship of M named for a fetch that reads its targets along with the rows
// (FetchDescriptor::relationshipsToPrefetch); a ToOneField converts to it.
template <class M>
struct RelationshipKey {
    int property;
};

// A stored value of model M of type V (QString, QDateTime, QUuid, qint64, double, float, bool).
template <class M, class V>
class Field {
public:
    explicit constexpr Field(int property) : property_(property) {}
    constexpr int property() const { return property_; }

    using Op = detail::PredicateNode::Op;
    Predicate<M> operator==(const V& v) const { return compare(Op::equal, v); }
    Predicate<M> operator!=(const V& v) const { return compare(Op::notEqual, v); }
    Predicate<M> operator<(const V& v) const { return compare(Op::less, v); }
    Predicate<M> operator<=(const V& v) const { return compare(Op::lessOrEqual, v); }
    Predicate<M> operator>(const V& v) const { return compare(Op::greater, v); }
    Predicate<M> operator>=(const V& v) const { return compare(Op::greaterOrEqual, v); }

    // The optional value is absent (never true for a non-optional property).
    Predicate<M> isAbsent() const { return Predicate<M>(detail::makeIsAbsent(M::entity(), property_)); }
    // The value is one of `values` (an empty list matches nothing).
    Predicate<M> in(const QList<V>& values) const {
        QVariantList list;
        for (const V& v : values) list.append(QVariant::fromValue(v));
        return Predicate<M>(detail::makeIn(M::entity(), property_, std::move(list)));
    }
    // Text contains `needle`, ignoring case and diacritics ("ECLAIR" finds "Éclair"). An absent
    // value or an empty needle never matches.
    Predicate<M> contains(const QString& needle) const
        requires std::is_same_v<V, QString>
    {
        return Predicate<M>(detail::makeContains(M::entity(), property_, needle));
    }

    SortKey<M> ascending() const { return {property_, true}; }
    SortKey<M> descending() const { return {property_, false}; }

private:
    Predicate<M> compare(Op op, const V& v) const {
        return Predicate<M>(detail::makeCompare(M::entity(), property_, op, QVariant::fromValue(v)));
    }
    int property_;
};

// A to-one relationship of model M to model T.
template <class M, class T>
class ToOneField {
public:
    explicit constexpr ToOneField(int property) : property_(property) {}

    // Refers to exactly this object; a null pointer means "refers to nothing".
    Predicate<M> operator==(const std::shared_ptr<T>& target) const {
        if (!target) return isAbsent();
        return id() == target->id();
    }
    Predicate<M> operator!=(const std::shared_ptr<T>& target) const { return !(*this == target); }
    Predicate<M> isAbsent() const { return Predicate<M>(detail::makeIsAbsent(M::entity(), property_)); }
    // The `id` of the related object, e.g. `Transcript::Fields::meeting.id() == meetingID`.
    Field<M, QUuid> id() const { return Field<M, QUuid>(property_); }
    // The related object exists and matches `predicate` (evaluated by the store).
    Predicate<M> matches(const Predicate<T>& predicate) const {
        return Predicate<M>(detail::makeThrough(M::entity(), property_, predicate.node()));
    }
    // Names the relationship for prefetching: `d.relationshipsToPrefetch = {TF::speaker};`.
    constexpr operator RelationshipKey<M>() const { return {property_}; }

private:
    int property_;
};

}  // namespace quorix
