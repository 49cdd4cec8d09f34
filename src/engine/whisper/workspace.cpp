#include "engine/whisper/workspace.h"

namespace quorix::whisper {

float* Workspace::take(size_t floats) {
    if (floats > size_) {
        data_.reset();
        data_ = std::make_unique_for_overwrite<float[]>(floats);
        size_ = floats;
    }
    return data_.get();
}

}  // namespace quorix::whisper
