#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace quorix {

// In-place radix-2 FFT of one fixed power-of-two size, kLanes signals at once: sample (or bin) i of
// signal `lane` is at [i * kLanes + lane], real and imaginary parts apart, so element i of every
// signal fills one vector register. Each lane gets the arithmetic of a one-signal transform, so what
// a signal gives never depends on the others. Immutable after construction, so one instance can be
// shared by threads.
class Fft {
public:
    static constexpr std::size_t kLanes = 8;

    explicit Fft(std::size_t size);

    std::size_t size() const { return size_; }
    // Forward transform (e^{-i...}); inverse without the 1/N scale when `inverse` is true. `real` and
    // `imaginary` hold size() * kLanes values each.
    void transform(std::vector<float>& real, std::vector<float>& imaginary, bool inverse = false) const;

private:
    std::size_t size_;
    std::vector<std::size_t> bitReversed_;
    std::vector<std::complex<float>> twiddles_;
};

}  // namespace quorix
