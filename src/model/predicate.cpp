/*
 * Builds predicate trees and compiles them to an SQL condition with `?` placeholders. The make
 * functions create nodes from the leaves up, and compile() walks the finished tree depth first,
 * appending text and parameters to one CompiledPredicate. SQLite binds these placeholders by
 * position, so each branch must append its parameters in the order in which its question marks
 * appear. Table and column names go into the text from the schema, while compared values and
 * needles go through the parameters.
 */
#include "model/predicate.h"

#include "model/search_index.h"
#include "model/text_folding.h"

namespace quorix::detail {
namespace {

// The table prefix keeps a name unambiguous inside the subqueries of `through`, where two tables
// are in scope. An index outside the entity's properties makes at() throw.
QString column(const EntityInfo& entity, int property) {
    return QStringLiteral("\"%1\".\"%2\"")
        .arg(QString::fromLatin1(entity.name),
             QString::fromLatin1(entity.properties.at(static_cast<size_t>(property)).name));
}

// Equality uses IS and IS NOT because `=` with NULL on either side yields NULL. With IS, a null
// parameter matches an absent value, and IS NOT counts an absent value as different from a present
// one.
const char* opText(PredicateNode::Op op) {
    switch (op) {
    case PredicateNode::Op::equal: return " IS ?";
    case PredicateNode::Op::notEqual: return " IS NOT ?";
    case PredicateNode::Op::less: return " < ?";
    case PredicateNode::Op::lessOrEqual: return " <= ?";
    case PredicateNode::Op::greater: return " > ?";
    case PredicateNode::Op::greaterOrEqual: return " >= ?";
    }
    return " IS ?";
}

// Every node yields 0 or 1 (never NULL), so negation behaves as plain logic on absent values.
void emitNode(const PredicateNode& node, const IndexChoice& useIndex, CompiledPredicate& out) {
    using Kind = PredicateNode::Kind;
    switch (node.kind) {
    case Kind::compare: {
        const QString col = column(*node.entity, node.property);
        if (node.op == PredicateNode::Op::equal || node.op == PredicateNode::Op::notEqual) {
            out.sql += QStringLiteral("(") + col + QLatin1String(opText(node.op)) + QStringLiteral(")");
        } else {
            // An absent value makes `col < ?` NULL, but 0 AND NULL is 0. So for `less` than 5 an
            // absent value gives 0, and its negation gives 1 instead of dropping the row.
            out.sql += QStringLiteral("(") + col + QStringLiteral(" IS NOT NULL AND ") + col +
                       QLatin1String(opText(node.op)) + QStringLiteral(")");
        }
        out.parameters.append(node.value);
        return;
    }
    case Kind::isAbsent:
        out.sql += QStringLiteral("(") + column(*node.entity, node.property) + QStringLiteral(" IS NULL)");
        return;
    case Kind::in: {
        if (node.values.isEmpty()) {
            // A constant false needs no placeholder, so no parameter is added. Negated, it matches
            // all rows.
            out.sql += QStringLiteral("(0)");
            return;
        }
        const QString col = column(*node.entity, node.property);
        out.sql += QStringLiteral("(") + col + QStringLiteral(" IS NOT NULL AND ") + col + QStringLiteral(" IN (");
        for (int i = 0; i < node.values.size(); ++i) {
            out.sql += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
            out.parameters.append(node.values[i]);
        }
        out.sql += QStringLiteral("))");
        return;
    }
    case Kind::contains: {
        const PropertyInfo& property = node.entity->properties.at(static_cast<size_t>(node.property));
        if (!property.foldedForSearch) {
            // SQLite has no such function itself, so the connection that runs this SQL must have
            // it registered. The needle is passed as written, not folded.
            out.sql += QStringLiteral("(quorix_contains(") + column(*node.entity, node.property) + QStringLiteral(", ?) = 1)");
            out.parameters.append(node.value);
            return;
        }
        // The folded copy is searched as it is; only the needle is folded, once.
        const std::string needle = foldForSearch(node.value.toString().toStdString());
        // instr() reports position 1 for an empty needle, which would make each row with text
        // match.
        if (needle.empty()) {
            out.sql += QStringLiteral("(0)");
            return;
        }
        const QString table = QString::fromLatin1(node.entity->name);
        // instr() gives a position from 1, 0 when nothing is found and NULL for an absent text,
        // which coalesce turns into 0. The opening parenthesis is closed only after the optional
        // index condition.
        out.sql += QStringLiteral("(coalesce(instr(\"%1\".\"%2\", ?), 0) > 0").arg(table, foldedColumnName(property));
        out.parameters.append(QString::fromStdString(needle));
        // The index narrows the rows to its candidates; the test above keeps the exact answer.
        const auto match = SearchIndex::matchQuery(needle);
        const QString index = SearchIndex::tableName(*node.entity, property);
        // An empty `useIndex`, or a needle too short for trigrams, leaves the plain scan. The
        // choice affects speed and not the result. The match text is bound after the needle
        // because its placeholder comes later.
        if (match && useIndex && useIndex(index, *match)) {
            out.sql += QStringLiteral(" AND \"%1\".rowid IN (%2)").arg(table, SearchIndex::candidateRows(index));
            out.parameters.append(*match);
        }
        out.sql += QStringLiteral(")");
        return;
    }
    case Kind::through: {
        const PropertyInfo& property = node.entity->properties.at(static_cast<size_t>(node.property));
        const EntityInfo& target = property.target();
        const QString col = column(*node.entity, node.property);
        // The nested condition is built on the target entity, whose table this SELECT brings into
        // scope. An absent relationship yields 0 through the NULL test, whatever the nested
        // condition says.
        out.sql += QStringLiteral("(") + col + QStringLiteral(" IS NOT NULL AND ") + col +
                   QStringLiteral(" IN (SELECT \"%1\".\"id\" FROM \"%1\" WHERE ").arg(QString::fromLatin1(target.name));
        emitNode(*node.left, useIndex, out);
        out.sql += QStringLiteral("))");
        return;
    }
    case Kind::conjunction:
    case Kind::disjunction:
        // The parentheses preserve the tree's grouping: without them `(a OR b) AND c` would be
        // read as `a OR (b AND c)`.
        out.sql += QStringLiteral("(");
        emitNode(*node.left, useIndex, out);
        out.sql += node.kind == Kind::conjunction ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
        emitNode(*node.right, useIndex, out);
        out.sql += QStringLiteral(")");
        return;
    case Kind::negation:
        out.sql += QStringLiteral("(NOT ");
        emitNode(*node.left, useIndex, out);
        out.sql += QStringLiteral(")");
        return;
    }
}

// The node stores just the address of `entity`, so that EntityInfo must outlive the trees built on
// it.
std::shared_ptr<PredicateNode> base(PredicateNode::Kind kind, const EntityInfo& entity, int property) {
    auto node = std::make_shared<PredicateNode>();
    node->kind = kind;
    node->entity = &entity;
    node->property = property;
    return node;
}

}  // namespace

NodePtr makeCompare(const EntityInfo& entity, int property, PredicateNode::Op op, QVariant value) {
    auto node = base(PredicateNode::Kind::compare, entity, property);
    node->op = op;
    node->value = std::move(value);
    return node;
}

NodePtr makeIsAbsent(const EntityInfo& entity, int property) {
    return base(PredicateNode::Kind::isAbsent, entity, property);
}

NodePtr makeIn(const EntityInfo& entity, int property, QVariantList values) {
    auto node = base(PredicateNode::Kind::in, entity, property);
    node->values = std::move(values);
    return node;
}

NodePtr makeContains(const EntityInfo& entity, int property, const QString& needle) {
    auto node = base(PredicateNode::Kind::contains, entity, property);
    node->value = needle;
    return node;
}

NodePtr makeThrough(const EntityInfo& entity, int property, NodePtr targetPredicate) {
    auto node = base(PredicateNode::Kind::through, entity, property);
    node->left = std::move(targetPredicate);
    return node;
}

// `entity` stays null here, since emitNode() does not read it for logical kinds. A negation uses
// `left` alone.
NodePtr makeLogical(PredicateNode::Kind kind, NodePtr left, NodePtr right) {
    auto node = std::make_shared<PredicateNode>();
    node->kind = kind;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

CompiledPredicate compile(const PredicateNode& node, const IndexChoice& useIndex) {
    CompiledPredicate out;
    emitNode(node, useIndex, out);
    return out;
}

}  // namespace quorix::detail
