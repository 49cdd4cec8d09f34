// The diarizer's voice-activity model file, loaded from the speech models folder the way the
// diarization service loads it (see vad_model_input.h for the input's form); a model that loads
// judges one chunk of silence.
#include "engine/vad/silero_vad.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/vad_model_input.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    const std::vector<std::byte> file = fuzz::vadModelFile(data, size);
    const auto path = fuzz::writeScratchFile("silero-vad.ggml.bin", reinterpret_cast<const uint8_t*>(file.data()), file.size());
    auto vad = SileroVad::load(path);
    if (!vad) return 0;
    const std::vector<float> silence(static_cast<size_t>((*vad)->stepSamples()), 0.0f);
    (void)(*vad)->process((*vad)->makeState(), silence);
    return 0;
}
