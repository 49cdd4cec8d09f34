#pragma once

#include <span>
#include <utility>
#include <vector>

namespace quorix::whisper {

// Log-mel front end: 400-point FFT of Hann-windowed frames every 160 samples (16 kHz), power
// spectrum through the model's mel filter bank, log10, clamped to 8 below the maximum and scaled
// by (x + 4) / 4. The signal is reflect-padded by 200 samples at both ends and the frame past the
// end is dropped, so n samples give n / 160 frames.
class MelSpectrogram {
public:
    static constexpr int kFftSize = 400;
    static constexpr int kHop = 160;
    static constexpr int kBins = kFftSize / 2 + 1;

    // filters: [nMels][201] row-major.
    MelSpectrogram(std::vector<float> filters, int nMels);

    int melCount() const { return nMels_; }

    // Returns [nMels][frames] row-major with frames = (samples.size() + trailingZeros) / 160.
    std::vector<float> compute(std::span<const float> samples, size_t trailingZeros) const;

private:
    std::vector<float> filters_;
    int nMels_;
    std::vector<std::pair<int, int>> support_;  // non-zero bins [first, last) of each filter
};

}  // namespace quorix::whisper
