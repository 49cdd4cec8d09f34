// A segment file as recovery and transcription open it: every frame read back (at most a minute),
// after a seek into the middle.
#include "capture/audio_file.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/qt_quiet.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    fuzz::silenceQtMessages();
    const QString path = QString::fromStdString(fuzz::writeScratchFile("segment.caf", data, size).string());
    auto reader = openAudioFileForReading(path);
    if (!reader) return 0;
    constexpr std::int64_t kChunk = 4096;
    constexpr std::int64_t kMostFrames = 60 * 16000;
    std::vector<float> samples(kChunk);
    (void)(*reader)->seek((*reader)->length() / 2);
    (void)(*reader)->seek(0);
    for (std::int64_t total = 0; total < kMostFrames;) {
        const auto read = (*reader)->readFirstChannel(samples.data(), kChunk);
        if (!read || *read <= 0) break;
        total += *read;
    }
    return 0;
}
