#pragma once

#include "model/predicate.h"

#include <optional>
#include <vector>

namespace quorix {

// What to fetch: an optional predicate, sort keys (later keys break ties of earlier ones; rows
// that tie on every key come in insertion order, or newest insertion first when the first key
// is descending), and an optional limit and offset applied after the predicate and the sort.
// `relationshipsToPrefetch` names to-one relationships whose targets are read in the same fetch
// (one more statement per relationship, whatever the number of rows), so reading them from the
// rows afterwards (`transcript->speaker()`) asks the database nothing; the rows keep those
// targets alive.
template <class M>
struct FetchDescriptor {
    std::optional<Predicate<M>> predicate;
    std::vector<SortKey<M>> sortBy;
    std::optional<qint64> fetchLimit;
    std::optional<qint64> fetchOffset;
    std::vector<RelationshipKey<M>> relationshipsToPrefetch;

    FetchDescriptor() = default;
    explicit FetchDescriptor(Predicate<M> p, std::vector<SortKey<M>> sort = {})
        : predicate(std::move(p)), sortBy(std::move(sort)) {}
};

}  // namespace quorix
