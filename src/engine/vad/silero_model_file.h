#pragma once

#include "engine/vad/silero_network.h"
#include "engine/vad/vad_model_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quorix {

// Version of the trained network as recorded in the file.
struct SileroModelVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct SileroModel {
    SileroModelVersion version;
    SileroNetwork network;
};

// Largest model file accepted; the real one is under 1 MB.
inline constexpr std::uintmax_t kMaxVadModelFileBytes = 64u * 1024u * 1024u;

// Reads and checks a model container: magic, model name, hyper-parameters, then every tensor record's
// header, name, shape, byte count and values, before anything is built from it.
[[nodiscard]] std::expected<SileroModel, VadModelError> parseSileroModel(std::span<const std::byte> bytes);
[[nodiscard]] std::expected<SileroModel, VadModelError> readSileroModelFile(const std::filesystem::path& path);

}  // namespace quorix
