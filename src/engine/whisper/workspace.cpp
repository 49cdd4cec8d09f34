#include "engine/whisper/workspace.h"

namespace quorix::whisper {

float* Workspace::take(size_t floats) { return static_cast<float*>(takeBytes(floats * sizeof(float))); }

uint16_t* Workspace::takeHalves(size_t count) { return static_cast<uint16_t*>(takeBytes(count * sizeof(uint16_t))); }

void* Workspace::takeBytes(size_t bytes) {
    if (bytes > size_) {
        data_.reset();
        // Suitably aligned for any element type (new[] of std::byte uses the default alignment).
        data_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
        size_ = bytes;
    }
    return data_.get();
}

}  // namespace quorix::whisper
