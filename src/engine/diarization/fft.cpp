#include "engine/diarization/fft.h"

#include <cmath>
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

void Fft::transform(std::vector<Lanes>& real, std::vector<Lanes>& imaginary, bool inverse) const {
    for (std::size_t i = 0; i < size_; ++i) {
        if (i < bitReversed_[i]) {
            std::swap(real[i], real[bitReversed_[i]]);
            std::swap(imaginary[i], imaginary[bitReversed_[i]]);
        }
    }
    for (std::size_t length = 2; length <= size_; length <<= 1) {
        const std::size_t half = length / 2;
        const std::size_t stride = size_ / length;
        for (std::size_t start = 0; start < size_; start += length) {
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<float> w = inverse ? std::conj(twiddles_[k * stride]) : twiddles_[k * stride];
                const std::size_t top = start + k, bottom = top + half;
                // The complex product w * bottom: (ac - bd) + (ad + bc)i.
                const Lanes oddReal = w.real() * real[bottom] - w.imag() * imaginary[bottom];
                const Lanes oddImaginary = w.real() * imaginary[bottom] + w.imag() * real[bottom];
                real[bottom] = real[top] - oddReal;
                imaginary[bottom] = imaginary[top] - oddImaginary;
                real[top] += oddReal;
                imaginary[top] += oddImaginary;
            }
        }
    }
}

}  // namespace quorix
