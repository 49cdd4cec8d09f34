/*
 * Measures how much hiss a recording already carries relative to its speech, and adds white noise
 * to bring it up to a floor. Samples run through two band filters into per-frame powers, the
 * powers of all pieces are reduced to one noise deviation, and that deviation drives the noise
 * written into each stretch. Both band powers are divided by the share of white noise their filter
 * passes, which makes them comparable. The noise generator keeps no state, so stretches can be
 * filled in any order or on several threads.
 */
#include "engine/diarization/hiss_floor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace quorix {
namespace {

constexpr std::size_t kFrame = 400;  // 25 ms
constexpr double kRate = 16000.0;
constexpr double kHissLowHz = 3000.0;
constexpr double kSpeechLowHz = 300.0;
constexpr double kSpeechHighHz = 3400.0;

// A second-order Butterworth section; the filters below run two for a steep edge.
class Biquad {
public:
    static Biquad highpass(double hz) { return Biquad(hz, true); }
    static Biquad lowpass(double hz) { return Biquad(hz, false); }
    // The state left in z1_ and z2_ shapes the next output, so samples must arrive in order and
    // each signal needs its own filter object.
    double operator()(double x) {
        const double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return y;
    }

private:
    Biquad(double hz, bool high) {
        // The tangent makes up for the bilinear transform's frequency warping, so the cutoff lands
        // exactly on hz; hz must stay below kRate / 2.
        const double w = std::tan(std::numbers::pi * hz / kRate);
        const double q = std::numbers::sqrt2;
        const double norm = 1.0 / (1.0 + q * w + w * w);
        b0_ = high ? norm : w * w * norm;
        b1_ = high ? -2.0 * norm : 2.0 * w * w * norm;
        b2_ = b0_;
        a1_ = 2.0 * (w * w - 1.0) * norm;
        a2_ = (1.0 - q * w + w * w) * norm;
    }
    double b0_, b1_, b2_, a1_, a2_;
    double z1_ = 0.0, z2_ = 0.0;
};

// Where the hiss already there is read: above the voice's strong bands.
struct HissBand {
    Biquad first = Biquad::highpass(kHissLowHz), second = Biquad::highpass(kHissLowHz);
    double operator()(double x) { return second(first(x)); }
};

// Where the speech level is read.
struct SpeechBand {
    Biquad high1 = Biquad::highpass(kSpeechLowHz), high2 = Biquad::highpass(kSpeechLowHz);
    Biquad low1 = Biquad::lowpass(kSpeechHighHz), low2 = Biquad::lowpass(kSpeechHighHz);
    double operator()(double x) { return low2(low1(high2(high1(x)))); }
};

// The share of white noise's power that passes a band filter: its impulse response's energy.
template <typename Filter>
double whitePassingShare() {
    // Computed once per filter type, on first use; ideal edges would give HissBand (8000 - 3000) /
    // 8000 = 0.625.
    static const double share = [] {
        Filter filter;
        double energy = 0.0;
        for (int i = 0; i < 16384; ++i) {
            const double v = filter(i == 0 ? 1.0 : 0.0);
            energy += v * v;
        }
        return energy;
    }();
    return share;
}

double percentile(std::vector<double> values, double fraction) {
    // Values must not be empty, or size() - 1 wraps. The index rounds down: with 4 values, 0.95
    // picks index 2 and 0.10 the smallest.
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

// A uniform value in (0, 1] drawn from a position alone (SplitMix64's finaliser).
double uniformAt(std::uint64_t position) {
    std::uint64_t z = position * 0x9E3779B97F4A7C15ULL + 0x51ED2701ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // Keeps 53 bits, as many as a double holds exactly; the added 1 rules out zero, whose
    // logarithm would be infinite.
    return (static_cast<double>(z >> 11) + 1.0) * 0x1.0p-53;
}

// Normal noise for a pair of neighbouring samples (Box-Muller), from their positions alone.
std::pair<double, double> normalPairAt(std::uint64_t pair) {
    const double radius = std::sqrt(-2.0 * std::log(uniformAt(2 * pair)));
    const double angle = 2.0 * std::numbers::pi * uniformAt(2 * pair + 1);
    return {radius * std::cos(angle), radius * std::sin(angle)};
}

}  // namespace

void HissReadings::append(const HissReadings& other) {
    speechPower.insert(speechPower.end(), other.speechPower.begin(), other.speechPower.end());
    hissPower.insert(hissPower.end(), other.hissPower.begin(), other.hissPower.end());
}

HissReadings hissReadings(std::span<const float> samples) {
    const std::size_t frames = samples.size() / kFrame;
    // The filters live across frames, so only the start of the call has a settling transient.
    HissBand hissBand;
    SpeechBand speechBand;
    HissReadings readings;
    readings.speechPower.resize(frames);
    readings.hissPower.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        double speechSum = 0.0, hissSum = 0.0;
        for (std::size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) {
            const float value = samples[i];
            // A single NaN would stay in the filters' feedback and spoil every later frame.
            const double x = std::isfinite(value) ? std::clamp(value, -1e4f, 1e4f) : 0.0;
            const double s = speechBand(x);
            const double h = hissBand(x);
            speechSum += s * s;
            hissSum += h * h;
        }
        readings.speechPower[f] = speechSum / kFrame;
        readings.hissPower[f] = hissSum / kFrame;
    }
    return readings;
}

double hissTopUp(const HissReadings& readings, double floorDb) {
    if (readings.speechPower.size() < 4 || readings.hissPower.size() != readings.speechPower.size()) return 0.0;
    const double loud = percentile(readings.speechPower, 0.95);
    double speech = 0.0;
    std::size_t speechFrames = 0;
    for (double p : readings.speechPower) {
        // In pure silence this limit is 0 and every frame passes; the sum then stays 0 and the
        // check below returns.
        if (p >= loud * 1e-3) {
            speech += p;
            ++speechFrames;
        }
    }
    if (speechFrames == 0 || !(speech > 0.0)) return 0.0;
    // Both as the power of white noise over the whole band that would read the same.
    speech /= static_cast<double>(speechFrames) * whitePassingShare<SpeechBand>();
    const double present = percentile(readings.hissPower, 0.10) / whitePassingShare<HissBand>();
    // Powers of independent noises add, so the shortfall is a difference of powers. At 14 dB the
    // divisor is about 25.1: speech 0.01 wants 0.000398, and with 0.0001 present the deviation is
    // about 0.0173.
    const double wanted = speech / std::pow(10.0, floorDb / 10.0);
    return present < wanted ? std::sqrt(wanted - present) : 0.0;
}

double hissTopUp(std::span<const float> samples, double floorDb) { return hissTopUp(hissReadings(samples), floorDb); }

void addHiss(std::span<float> stretch, std::size_t offset, double deviation) {
    if (!(deviation > 0.0)) return;
    std::pair<double, double> normal{};
    for (std::size_t i = 0; i < stretch.size(); ++i) {
        const std::size_t position = offset + i;
        // A stretch starting at an odd position needs its pair drawn at once: offset 5 takes the
        // second value of pair 2, then position 6 opens pair 3.
        if (i == 0 || position % 2 == 0) normal = normalPairAt(position / 2);
        stretch[i] += static_cast<float>(deviation * (position % 2 == 0 ? normal.first : normal.second));
    }
}

}  // namespace quorix
