// A Whisper model file as the speech engine loads it. The first byte chooses how the rest is used:
// even, it is the whole file; odd, it is the magic and the hyper-parameters followed by the tensor
// records, and the driver puts well-formed mel filters and a vocabulary between them, so that
// small inputs reach the tensor records (a real vocabulary alone takes 200 KB).
#include "engine/whisper/whisper_model.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 4 + 11 * 4;

void appendInt(std::vector<uint8_t>& bytes, int32_t value) {
    uint8_t raw[4];
    std::memcpy(raw, &value, sizeof raw);
    bytes.insert(bytes.end(), raw, raw + sizeof raw);
}

std::vector<uint8_t> withFiltersAndVocabulary(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + std::min(size, kHeaderBytes));
    if (size < kHeaderBytes) return file;
    int32_t hparams[11];
    std::memcpy(hparams, data + 4, sizeof hparams);
    const int32_t nVocab = hparams[0];
    const int32_t nMels = hparams[9] == 128 ? 128 : 80;
    appendInt(file, nMels);
    appendInt(file, 201);
    file.resize(file.size() + static_cast<size_t>(nMels) * 201 * sizeof(float), 0);
    const int32_t tokens = nVocab >= 51865 ? 50257 : 50256;
    appendInt(file, tokens);
    for (int32_t i = 0; i < tokens; ++i) appendInt(file, 0);
    file.insert(file.end(), data + kHeaderBytes, data + size);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    if (size == 0) return 0;
    std::filesystem::path path;
    if (data[0] % 2 == 0) {
        path = fuzz::writeScratchFile("model.bin", data + 1, size - 1);
    } else {
        const std::vector<uint8_t> file = withFiltersAndVocabulary(data + 1, size - 1);
        path = fuzz::writeScratchFile("model.bin", file.data(), file.size());
    }
    (void)whisper::WhisperModel::load(path.string());
    return 0;
}
