#pragma once

#include <cstddef>
#include <cstdint>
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
    // At least `count` half-precision values (the decoder's caches), on the same terms.
    uint16_t* takeHalves(size_t count);

private:
    void* takeBytes(size_t bytes);

    std::unique_ptr<std::byte[]> data_;
    size_t size_ = 0;
};

}  // namespace quorix::whisper
