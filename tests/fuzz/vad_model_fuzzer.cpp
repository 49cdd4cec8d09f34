// The voice-activity model as the speech detector reads it from memory (see vad_model_input.h for
// the input's form); a model that loads also judges one chunk of silence, so every shape it
// accepted is used.
#include "engine/vad/silero_model_file.h"
#include "engine/vad/silero_vad.h"
#include "fuzz/vad_model_input.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    const std::vector<std::byte> file = fuzz::vadModelFile(data, size);
    (void)parseSileroModel(file);
    auto vad = SileroVad::fromBytes(file);
    if (!vad) return 0;
    const std::vector<float> silence(static_cast<size_t>((*vad)->stepSamples()), 0.0f);
    (void)(*vad)->process((*vad)->makeState(), silence);
    return 0;
}
