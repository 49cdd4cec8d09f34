#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace quorix {

// In-place radix-2 FFT of one fixed power-of-two size. Immutable after construction, so one instance
// can be shared by threads.
class Fft {
public:
    explicit Fft(std::size_t size);

    std::size_t size() const { return size_; }
    // Forward transform (e^{-i...}); inverse without the 1/N scale when `inverse` is true.
    void transform(std::vector<std::complex<float>>& data, bool inverse = false) const;

private:
    std::size_t size_;
    std::vector<std::size_t> bitReversed_;
    std::vector<std::complex<float>> twiddles_;
};

}  // namespace quorix
