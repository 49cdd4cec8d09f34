/*
 * Checks a transform that handles several signals, called lanes, in one call. The first test loads
 * a different signal into each lane and compares the outcome with a plain double-precision sum
 * over the definition, forward and inverse. The second runs one signal twice, beside silent lanes
 * and beside busy ones, and demands equal results. Both rely on the interleaved layout, where
 * element i of a lane sits at i * kLanes + lane, with real and imaginary parts in separate arrays.
 */
#include "engine/diarization/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quorix {
namespace {

// A signal per lane from a fixed generator: every run sees the same values.
std::vector<std::complex<double>> signalOf(std::size_t size, std::uint32_t seed) {
    std::vector<std::complex<double>> signal(size);
    for (auto& value : signal) {
        seed = seed * 1664525u + 1013904223u;
        const double re = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) - 0.5;
        // A second draw keeps the imaginary part from repeating the real one.
        seed = seed * 1664525u + 1013904223u;
        const double im = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) - 0.5;
        value = {re, im};
    }
    return signal;
}

// Reference transform straight from the definition, quadratic in the size. The inverse only flips
// the sign of the angle and does not divide by n, so the tested inverse must be unscaled too.
std::vector<std::complex<double>> directTransform(const std::vector<std::complex<double>>& signal, bool inverse) {
    const std::size_t n = signal.size();
    std::vector<std::complex<double>> result(n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t t = 0; t < n; ++t) {
            // Taking k * t modulo n keeps the angle within one turn without changing its value,
            // which preserves precision: for n = 8, k = 3, t = 5, 15 becomes 7.
            const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi * static_cast<double>(k * t % n) / static_cast<double>(n);
            result[k] += signal[t] * std::polar(1.0, angle);
        }
    }
    return result;
}

TEST(Fft, EveryLaneIsTheTransformOfItsOwnSignal) {
    for (const std::size_t size : {2u, 8u, 512u}) {
        for (const bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << size << (inverse ? " inverse" : " forward"));
            const Fft fft(size);
            std::vector<std::vector<std::complex<double>>> signals;
            std::vector<float> real(size * Fft::kLanes), imaginary(size * Fft::kLanes);
            for (std::size_t lane = 0; lane < Fft::kLanes; ++lane) {
                // Distinct seeds give the lanes different signals, so swapped or mixed lanes would
                // show up.
                signals.push_back(signalOf(size, static_cast<std::uint32_t>(lane + 1)));
                for (std::size_t i = 0; i < size; ++i) {
                    // The values are multiples of 2^-24 within ±0.5, so narrowing to float loses
                    // nothing.
                    real[i * Fft::kLanes + lane] = static_cast<float>(signals[lane][i].real());
                    imaginary[i * Fft::kLanes + lane] = static_cast<float>(signals[lane][i].imag());
                }
            }
            // Overwrites its input with the result; `signals` keeps the originals for the
            // reference.
            fft.transform(real, imaginary, inverse);
            for (std::size_t lane = 0; lane < Fft::kLanes; ++lane) {
                const auto expected = directTransform(signals[lane], inverse);
                for (std::size_t k = 0; k < size; ++k) {
                    // The tolerance grows with the size, as sums of more terms gather more
                    // rounding: 0.0002 for 2, about 0.05 for 512.
                    EXPECT_NEAR(real[k * Fft::kLanes + lane], expected[k].real(), 1e-4 * static_cast<double>(size)) << "lane " << lane << " bin " << k;
                    EXPECT_NEAR(imaginary[k * Fft::kLanes + lane], expected[k].imag(), 1e-4 * static_cast<double>(size)) << "lane " << lane << " bin " << k;
                }
            }
        }
    }
}

// A frame's features must not depend on which frames share its transform: a signal gives the same
// bits whatever the other lanes hold.
TEST(Fft, ALaneGivesTheSameBitsWhateverTheOtherLanesHold) {
    const std::size_t size = 1024;
    const Fft fft(size);
    const auto signal = signalOf(size, 42);
    std::vector<float> aloneReal(size * Fft::kLanes), aloneImaginary(size * Fft::kLanes);
    std::vector<float> sharedReal(size * Fft::kLanes), sharedImaginary(size * Fft::kLanes);
    for (std::size_t lane = 0; lane < Fft::kLanes; ++lane) {
        const auto other = signalOf(size, static_cast<std::uint32_t>(100 + lane));
        for (std::size_t i = 0; i < size; ++i) {
            // Lane 3 carries the signal under test in both runs, which needs kLanes above 3.
            const bool own = lane == 3;
            const std::size_t at = i * Fft::kLanes + lane;
            aloneReal[at] = own ? static_cast<float>(signal[i].real()) : 0.0f;
            aloneImaginary[at] = own ? static_cast<float>(signal[i].imag()) : 0.0f;
            sharedReal[at] = static_cast<float>((own ? signal : other)[i].real());
            sharedImaginary[at] = static_cast<float>((own ? signal : other)[i].imag());
        }
    }
    fft.transform(aloneReal, aloneImaginary);
    fft.transform(sharedReal, sharedImaginary);
    for (std::size_t k = 0; k < size; ++k) {
        // Exact equality, with no tolerance: even a rounding difference caused by the neighbouring
        // lanes fails.
        ASSERT_EQ(sharedReal[k * Fft::kLanes + 3], aloneReal[k * Fft::kLanes + 3]) << "bin " << k;
        ASSERT_EQ(sharedImaginary[k * Fft::kLanes + 3], aloneImaginary[k * Fft::kLanes + 3]) << "bin " << k;
    }
}

}  // namespace
}  // namespace quorix
