/*
 * Checks that a model identifier maps to its ggml file name, and that an identifier outside the
 * known set gives no value.
 */
#include "engine/whisper/model_catalog.h"

#include <gtest/gtest.h>

namespace quorix::whisper {
namespace {

TEST(ModelCatalogTest, MapsTheOfferedModelsToTheirFiles) {
    const std::pair<const char*, const char*> known[] = {
        {"openai_whisper-small", "ggml-small.bin"},
        {"openai_whisper-medium", "ggml-medium.bin"},
        {"openai_whisper-large-v3-turbo", "ggml-large-v3-turbo.bin"},
        {"openai_whisper-large-v3", "ggml-large-v3.bin"},
    };
    for (const auto& [id, file] : known) EXPECT_EQ(modelFileNameFor(id), file) << id;
    // The match is exact: a trailing space, a relative path to a real file name or an empty string
    // finds nothing.
    for (const char* unknown : {"", "openai_whisper-tiny", "../ggml-small.bin", "openai_whisper-small "}) {
        EXPECT_FALSE(modelFileNameFor(unknown).has_value()) << unknown;
    }
}

}  // namespace
}  // namespace quorix::whisper
