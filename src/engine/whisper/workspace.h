#pragma once

#include <cstddef>
#include <memory>

namespace quorix::whisper {

// Working memory that the encoder and the decoder of one context use in turn: the encoder's
// buffers while it encodes a window, then the decoder's caches while it decodes that window.
// Neither needs its part while the other runs, so a context holds the larger of the two, not
// both. The memory is not initialised: the system makes a page resident when it is first
// written, so caches sized for the longest text take memory only for the tokens decoded so far.
class Workspace {
public:
    // At least `floats` values. Growing discards the contents and moves the memory: whoever held
    // it before takes it again before reading.
    float* take(size_t floats);

private:
    std::unique_ptr<float[]> data_;
    size_t size_ = 0;
};

}  // namespace quorix::whisper
