#pragma once

#include "model/fetch_descriptor.h"
#include "model/model_container.h"
#include "model/model_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorix::test {

// What was saved, read through a new context of the container; `readers` keeps that context (and
// so the rows' objects) alive for the test.
template <class M>
std::vector<std::shared_ptr<M>> readSaved(const ModelContainer& container,
                                          std::vector<std::shared_ptr<ModelContext>>& readers,
                                          FetchDescriptor<M> descriptor = {}) {
    auto made = container.makeContext();
    EXPECT_TRUE(made.has_value());
    if (!made) return {};
    readers.push_back(*made);
    auto rows = readers.back()->fetch(descriptor);
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<std::shared_ptr<M>>{};
}

}  // namespace quorix::test
