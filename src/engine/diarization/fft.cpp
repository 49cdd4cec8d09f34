#include "engine/diarization/fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace quorix {

Fft::Fft(std::size_t size) : size_(size), bitReversed_(size), twiddles_(size / 2) {
    if (size < 2 || (size & (size - 1)) != 0) throw std::invalid_argument("FFT size must be a power of two");
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t reversed = 0;
        for (std::size_t b = 0; b < bits; ++b) reversed |= ((i >> b) & 1U) << (bits - 1 - b);
        bitReversed_[i] = reversed;
    }
    for (std::size_t k = 0; k < size / 2; ++k) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
        twiddles_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
}

namespace {

// The butterflies of a radix-2 transform of `size` elements. Built twice on x86-64: for the baseline
// instruction set and for processors with AVX2, whose 8-float registers take a whole Lanes at once.
// Neither build fuses a multiply into an add (AVX2 alone brings no FMA), so both give the same bits.
// The signals are plain floats, which promise no alignment beyond a float's: a vector of lanes is
// only ever loaded and stored whole through memcpy, which the compiler makes an unaligned access.
using Lanes = float __attribute__((vector_size(Fft::kLanes * sizeof(float))));

[[gnu::always_inline]] inline void load(Lanes& value, const float* at) { std::memcpy(&value, at, sizeof value); }

[[gnu::always_inline]] inline void store(float* at, const Lanes& value) { std::memcpy(at, &value, sizeof value); }

[[gnu::always_inline]] inline void butterflies(std::size_t size, const std::size_t* bitReversed,
                                               const std::complex<float>* twiddles, float* real, float* imaginary,
                                               bool inverse) {
    constexpr std::size_t kLanes = Fft::kLanes;
    for (std::size_t i = 0; i < size; ++i) {
        if (i < bitReversed[i]) {
            std::swap_ranges(real + i * kLanes, real + (i + 1) * kLanes, real + bitReversed[i] * kLanes);
            std::swap_ranges(imaginary + i * kLanes, imaginary + (i + 1) * kLanes, imaginary + bitReversed[i] * kLanes);
        }
    }
    for (std::size_t length = 2; length <= size; length <<= 1) {
        const std::size_t half = length / 2;
        const std::size_t stride = size / length;
        for (std::size_t start = 0; start < size; start += length) {
            for (std::size_t k = 0; k < half; ++k) {
                const float wr = twiddles[k * stride].real();
                const float wi = inverse ? -twiddles[k * stride].imag() : twiddles[k * stride].imag();
                float* topReal = real + (start + k) * kLanes;
                float* topImaginary = imaginary + (start + k) * kLanes;
                float* bottomReal = topReal + half * kLanes;
                float* bottomImaginary = topImaginary + half * kLanes;
                Lanes br, bi, tr, ti;
                load(br, bottomReal);
                load(bi, bottomImaginary);
                load(tr, topReal);
                load(ti, topImaginary);
                // The complex product w * bottom: (ac - bd) + (ad + bc)i.
                const Lanes oddReal = wr * br - wi * bi;
                const Lanes oddImaginary = wr * bi + wi * br;
                store(bottomReal, tr - oddReal);
                store(bottomImaginary, ti - oddImaginary);
                store(topReal, tr + oddReal);
                store(topImaginary, ti + oddImaginary);
            }
        }
    }
}

using Butterflies = void (*)(std::size_t, const std::size_t*, const std::complex<float>*, float*, float*, bool);

void butterfliesBaseline(std::size_t size, const std::size_t* bitReversed, const std::complex<float>* twiddles,
                         float* real, float* imaginary, bool inverse) {
    butterflies(size, bitReversed, twiddles, real, imaginary, inverse);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void butterfliesWide(std::size_t size, const std::size_t* bitReversed,
                                                     const std::complex<float>* twiddles, float* real,
                                                     float* imaginary, bool inverse) {
    butterflies(size, bitReversed, twiddles, real, imaginary, inverse);
}
#endif

Butterflies chooseButterflies() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return butterfliesWide;
#endif
    return butterfliesBaseline;
}

}  // namespace

void Fft::transform(std::vector<float>& real, std::vector<float>& imaginary, bool inverse) const {
    static const Butterflies run = chooseButterflies();
    run(size_, bitReversed_.data(), twiddles_.data(), real.data(), imaginary.data(), inverse);
}

}  // namespace quorix
