/*
 * Looks the identifier up in a small constant table by exact, case-sensitive comparison and
 * returns an owned copy of the file name, so the result does not depend on the caller's string.
 */
#include "engine/whisper/model_catalog.h"

#include <array>
#include <utility>

namespace quorix::whisper {

std::optional<std::string> modelFileNameFor(std::string_view modelId) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFiles{{
        {"openai_whisper-small", "ggml-small.bin"},
        {"openai_whisper-medium", "ggml-medium.bin"},
        {"openai_whisper-large-v3-turbo", "ggml-large-v3-turbo.bin"},
        {"openai_whisper-large-v3", "ggml-large-v3.bin"},
    }};
    for (const auto& [id, file] : kFiles) {
        if (id == modelId) return std::string(file);
    }
    return std::nullopt;
}

}  // namespace quorix::whisper
