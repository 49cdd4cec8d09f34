/*
 * Degrades 16 kHz test speech in repeatable ways: seeded noise at a chosen ratio to the speech, or
 * a simulated room built from delay lines and second-order filters. Both paths rest on the same
 * speech measurement, which ignores quiet frames: the noise is scaled against it, and the room
 * output is brought back to the level measured before filtering. Filters and delay lines carry
 * state from one sample to the next, so each room pass builds new ones and feeds them the samples
 * in order.
 */
#include "support/audio_augmentation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quorix::test {
namespace {

constexpr double kRate = 16000.0;

// Steps the caller's state by a fixed constant and returns a scrambled copy of it. The unsigned
// arithmetic wraps by definition, so one seed yields the same sequence on every platform.
std::uint64_t splitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// One second-order section (RBJ cookbook forms).
class Biquad {
public:
    static Biquad highpass(double hz) { return pass(hz, true); }
    static Biquad lowpass(double hz) { return pass(hz, false); }
    static Biquad peak(double hz, double db) {
        // The gain at the centre is a squared, because a multiplies alpha above and divides it
        // below. For 6 dB, a is about 1.41 and the centre gain about 2.0.
        const double a = std::pow(10.0, db / 40.0), w = 2.0 * std::numbers::pi * hz / kRate, alpha = std::sin(w) / 2.0;  // Q = 1
        return Biquad(1 + alpha * a, -2 * std::cos(w), 1 - alpha * a, 1 + alpha / a, -2 * std::cos(w), 1 - alpha / a);
    }
    double operator()(double x) {
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        // The older values move first; storing x into x1_ before this line would lose the previous
        // input.
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    // Dividing by a0 makes the leading feedback coefficient 1, so the per-sample step needs no
    // division.
    Biquad(double b0, double b1, double b2, double a0, double a1, double a2)
        : b0_(b0 / a0), b1_(b1 / a0), b2_(b2 / a0), a1_(a1 / a0), a2_(a2 / a0) {}
    static Biquad pass(double hz, bool high) {
        // The cutoff is capped at 7200 Hz. At 8000 Hz, half the sample rate, sin(w) reaches zero
        // and the filter would lose its damping.
        const double w = 2.0 * std::numbers::pi * std::min(hz, 0.45 * kRate) / kRate, alpha = std::sin(w) / std::numbers::sqrt2;  // Q = 1/sqrt(2)
        const double c = std::cos(w);
        // The high-pass numerator sums to zero, which removes a constant offset; the low-pass
        // passes a constant at gain 1.
        return high ? Biquad((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha)
                    : Biquad((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    double b0_, b1_, b2_, a1_, a2_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// A delay line that feeds back on itself (comb) or passes everything with a smeared phase (all-pass).
class Delay {
public:
    // The length must be at least 1, since each call reads a slot and wraps the position by the
    // line's size.
    Delay(std::size_t length, double gain, bool allPass) : line_(length, 0.0), gain_(gain), allPass_(allPass) {}
    double operator()(double x) {
        // This slot was written `length` calls ago, so it has to be read before it is overwritten
        // below.
        const double delayed = line_[at_];
        double y;
        if (allPass_) {
            const double v = x + gain_ * delayed;
            // With gain 0.7, a single 1 comes out as -0.7 at once and as 0.51 one line length
            // later.
            y = delayed - gain_ * v;
            line_[at_] = v;
        } else {
            y = delayed;
            line_[at_] = x + gain_ * delayed;
        }
        at_ = (at_ + 1) % line_.size();
        return y;
    }

private:
    std::vector<double> line_;
    double gain_;
    bool allPass_;
    std::size_t at_ = 0;
};

}  // namespace

double speechPower(const std::vector<float>& samples) {
    constexpr std::size_t kFrame = 160;
    std::vector<double> powers;
    // A tail shorter than 160 samples is left out, so a clip below 10 ms has power 0.
    for (std::size_t f = 0; f + kFrame <= samples.size(); f += kFrame) {
        double sum = 0.0;
        for (std::size_t i = f; i < f + kFrame; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        powers.push_back(sum / kFrame);
    }
    if (powers.empty()) return 0.0;
    std::vector<double> sorted = powers;
    // The loud part is the 95th percentile of the frames, not the maximum, so a few clicks in a
    // long clip do not raise the threshold. With 100 frames the index is 94.
    const auto index = static_cast<std::size_t>(0.95 * static_cast<double>(sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    const double floor = sorted[index] * 1e-3;
    double total = 0.0;
    std::size_t count = 0;
    for (double p : powers) {
        if (p >= floor) {
            total += p;
            ++count;
        }
    }
    return count > 0 ? total / static_cast<double>(count) : 0.0;
}

void addNoise(std::vector<float>& samples, double snrDb, NoiseColour colour, std::uint64_t seed) {
    if (samples.empty()) return;
    std::vector<double> noise(samples.size());
    std::uint64_t state = seed;
    double brown = 0.0;
    for (double& value : noise) {
        // The top 53 bits give a value in [0, 1), which is stretched and centred to about ±1.732,
        // a spread with variance close to 1.
        const double white = static_cast<double>(splitMix(state) >> 11) * 0x1.0p-53 * 3.4641 - 1.7320;
        // A leaky running sum favours low frequencies; the factor 0.998 keeps it from wandering
        // without bound.
        brown = 0.998 * brown + white;
        value = colour == NoiseColour::White ? white : brown;
    }
    double power = 0.0;
    for (double value : noise) power += value * value;
    power /= static_cast<double>(noise.size());
    // Dividing by the measured noise power makes the ratio hold for either colour. Speech power
    // 0.01, noise power 1 and 20 dB give a scale of 0.01. Silent input gives scale 0, so no noise
    // is added.
    const double scale = std::sqrt(speechPower(samples) / std::pow(10.0, snrDb / 10.0) / std::max(power, 1e-30));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += static_cast<float>(scale * noise[i]);
}

std::vector<float> throughRoom(const std::vector<float>& samples, const Room& room) {
    auto highpass = Biquad::highpass(room.highpassHz);
    auto lowpass = Biquad::lowpass(room.lowpassHz);
    auto lowpass2 = Biquad::lowpass(room.lowpassHz);
    auto resonance = Biquad::peak(room.resonanceHz, room.resonanceDb);
    // Schroeder reverberator: four parallel combs and two all-passes in series.
    constexpr std::array<double, 4> kCombMs = {29.7, 37.1, 41.1, 43.7};
    std::vector<Delay> combs;
    for (double ms : kCombMs) {
        const auto length = static_cast<std::size_t>(ms * kRate / 1000.0);
        // The gain per pass is chosen so that the loop falls by 60 dB in reverbSeconds: 29.7 ms at
        // 0.4 s gives about 0.6. Times under 0.05 s count as 0.05, which also avoids dividing by
        // zero.
        combs.emplace_back(length, std::pow(10.0, -3.0 * ms / 1000.0 / std::max(0.05, room.reverbSeconds)), false);
    }
    Delay allPass1(static_cast<std::size_t>(5.0 * kRate / 1000.0), 0.7, true);
    Delay allPass2(static_cast<std::size_t>(1.7 * kRate / 1000.0), 0.7, true);
    std::vector<float> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = samples[i];
        double tail = 0.0;
        for (auto& comb : combs) tail += comb(x);
        tail = allPass2(allPass1(tail * 0.25));
        const double mixed = x + room.wet * tail;
        out[i] = static_cast<float>(resonance(lowpass2(lowpass(highpass(mixed)))));
    }
    const double before = speechPower(samples), after = speechPower(out);
    // Filtering and reverberation change the loudness, so the power ratio is undone here. Output
    // with no measurable power, such as a clip under 160 samples, keeps its level.
    if (after > 0.0) changeLevel(out, 10.0 * std::log10(before / after));
    return out;
}

void changeLevel(std::vector<float>& samples, double db) {
    // Samples are amplitudes, hence 20 where power ratios use 10: a power ratio of 4 is 6.02 dB
    // and a gain of 2.
    const auto gain = static_cast<float>(std::pow(10.0, db / 20.0));
    for (float& value : samples) value *= gain;
}

}  // namespace quorix::test
