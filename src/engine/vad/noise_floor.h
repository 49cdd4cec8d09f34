#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace quorix {

// The background level of one stream of audio blocks: the quietest 16 ms frame (mean square) of the
// last kBlocks blocks, the current one included. Speech nearly always pauses somewhere within a
// few seconds, so the floor stays at the background while someone talks; a steady noise that
// starts or grows becomes the floor as soon as it fills a frame.
class NoiseFloor {
public:
    static constexpr std::size_t kFrameSamples = 512;
    static constexpr std::size_t kBlocks = 12;  // about 3 s in blocks of 4096 samples

    // Takes in one block (finite samples) and returns the floor including it; 0 for an empty stream.
    float learn(std::span<const float> block);
    // The floor of the blocks taken in so far (mean square); 0 before the first.
    float power() const;

private:
    std::array<float, kBlocks> quietest_{};
    std::size_t count_ = 0;  // blocks taken in, at most kBlocks
    std::size_t next_ = 0;   // slot of the next block
};

}  // namespace quorix
