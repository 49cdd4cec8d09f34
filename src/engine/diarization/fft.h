#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace quorix {

// In-place radix-2 FFT of one fixed power-of-two size, kLanes signals at once: element i of the
// transform holds sample (or bin) i of every signal, one per vector lane, real and imaginary parts
// apart. Each lane gets the arithmetic of a one-signal transform, so what a signal gives never
// depends on the others. Immutable after construction, so one instance can be shared by threads.
class Fft {
public:
    static constexpr std::size_t kLanes = 8;
    using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));

    explicit Fft(std::size_t size);

    std::size_t size() const { return size_; }
    // Forward transform (e^{-i...}); inverse without the 1/N scale when `inverse` is true. `real` and
    // `imaginary` hold size() elements each.
    void transform(std::vector<Lanes>& real, std::vector<Lanes>& imaginary, bool inverse = false) const;

private:
    std::size_t size_;
    std::vector<std::size_t> bitReversed_;
    std::vector<std::complex<float>> twiddles_;
};

}  // namespace quorix
