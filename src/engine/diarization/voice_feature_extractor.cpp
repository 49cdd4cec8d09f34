/*
 * Computes level, mel cepstrum and pitch for each hop of the audio. Frames are handled in groups
 * of Fft::kLanes, interleaved in shared buffers so that one transform call serves the whole group.
 * For each group the frames are prepared, both transforms run, and only then are the frames
 * finished, since the last stage reads the transformed buffers. The tables are built once in the
 * constructor and only read afterwards, and the work buffers belong to each call.
 */
#include "engine/diarization/voice_feature_extractor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorix {
namespace {

constexpr std::size_t kWindow = 400;       // 25 ms
constexpr std::size_t kSpectrumSize = 512;
constexpr std::size_t kPitchWindow = 512;  // 32 ms
constexpr std::size_t kPitchSize = 1024;
constexpr std::size_t kMelBands = 40;
constexpr double kMelLow = 60.0;
constexpr double kMelHigh = 7600.0;
// The pitch search covers about 70 to 440 Hz: at 16 kHz the integer divisions give lags 36 to 228.
constexpr std::size_t kMinLag = kDiarizationSampleRate / 440;
constexpr std::size_t kMaxLag = kDiarizationSampleRate / 70;
constexpr float kVoicingThreshold = 0.45f;
constexpr float kPreEmphasis = 0.97f;

double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Positions before the start or past the end read as silence, so windows may overhang the input.
float sampleAt(std::span<const float> samples, std::ptrdiff_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < samples.size() ? samples[static_cast<std::size_t>(index)] : 0.0f;
}

}  // namespace

// Builds the windows, mel filters and cosine table. The correlation table has kMaxLag + 2 entries
// because the peak search also looks one lag beyond kMaxLag.
VoiceFeatureExtractor::VoiceFeatureExtractor()
    : spectrumFft_(kSpectrumSize), pitchFft_(kPitchSize), hamming_(kWindow), hann_(kPitchWindow),
      hannCorrelation_(kMaxLag + 2), bands_(kMelBands), dct_(kMelBands) {
    for (std::size_t i = 0; i < kWindow; ++i) {
        hamming_[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (kWindow - 1)));
    }
    for (std::size_t i = 0; i < kPitchWindow; ++i) {
        hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (kPitchWindow - 1)));
    }
    // The window's own autocorrelation, which divides out of the signal's.
    for (std::size_t lag = 0; lag < hannCorrelation_.size(); ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i + lag < kPitchWindow; ++i) sum += static_cast<double>(hann_[i]) * hann_[i + lag];
        hannCorrelation_[lag] = static_cast<float>(sum);
    }

    const double lowMel = hzToMel(kMelLow);
    const double highMel = hzToMel(kMelHigh);
    std::vector<double> edges(kMelBands + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        // Edges are evenly spaced in mel but stored as fractional spectrum bins: 60 Hz becomes 60
        // * 512 / 16000 = 1.92.
        edges[i] = melToHz(lowMel + (highMel - lowMel) * static_cast<double>(i) / (kMelBands + 1)) * kSpectrumSize /
                   kDiarizationSampleRate;
    }
    for (std::size_t band = 0; band < kMelBands; ++band) {
        const double left = edges[band], centre = edges[band + 1], right = edges[band + 2];
        auto& filter = bands_[band];
        // The first whole bin at or above the left edge, so 1.92 starts at bin 2. Weights climb to
        // 1 at the centre and fall to 0 at the right edge, where the next band has its centre.
        filter.first = static_cast<std::size_t>(std::ceil(left));
        for (std::size_t bin = filter.first; static_cast<double>(bin) < right && bin <= kSpectrumSize / 2; ++bin) {
            const double x = static_cast<double>(bin);
            const double weight = x <= centre ? (x - left) / (centre - left) : (right - x) / (right - centre);
            filter.weights.push_back(static_cast<float>(std::max(0.0, weight)));
        }
    }
    for (std::size_t band = 0; band < kMelBands; ++band) {
        for (std::size_t k = 0; k < kCepstra; ++k) {
            // The smaller scale for k = 0 makes the cosine rows orthonormal.
            const double scale = k == 0 ? std::sqrt(1.0 / kMelBands) : std::sqrt(2.0 / kMelBands);
            dct_[band][k] = static_cast<float>(
                scale * std::cos(std::numbers::pi * static_cast<double>(k) * (static_cast<double>(band) + 0.5) / kMelBands));
        }
    }
}

std::vector<VoiceFrame> VoiceFeatureExtractor::extract(std::span<const float> samples) const {
    // Rounds up, so a partial last hop still gets a frame, and empty input gives none.
    const std::size_t count = (samples.size() + kFrameHop - 1) / kFrameHop;
    std::vector<VoiceFrame> frames(count);
    Buffers buffers{std::vector<float>(kSpectrumSize * Fft::kLanes), std::vector<float>(kSpectrumSize * Fft::kLanes),
                    std::vector<float>(kPitchSize * Fft::kLanes), std::vector<float>(kPitchSize * Fft::kLanes)};
    for (std::size_t first = 0; first < count; first += Fft::kLanes) {
        // The last group may be smaller. Its unused lanes keep leftovers from the group before,
        // which are transformed but never read.
        const std::size_t lanes = std::min(Fft::kLanes, count - first);
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            prepareFrame(samples, (first + lane) * kFrameHop + kWindow / 2, frames[first + lane], buffers, lane);
        }
        spectrumFft_.transform(buffers.spectrumReal, buffers.spectrumImaginary);
        // Pitch: normalised autocorrelation through the power spectrum.
        pitchFft_.transform(buffers.pitchReal, buffers.pitchImaginary);
        for (std::size_t i = 0; i < buffers.pitchReal.size(); ++i) {
            const float re = buffers.pitchReal[i], im = buffers.pitchImaginary[i];
            // Transforming the power spectrum back yields the autocorrelation. The pitch window
            // fills only half of the transform and the rest is zeros, so the lags searched do not
            // wrap around.
            buffers.pitchReal[i] = re * re + im * im;
            buffers.pitchImaginary[i] = 0.0f;
        }
        pitchFft_.transform(buffers.pitchReal, buffers.pitchImaginary, true);
        for (std::size_t lane = 0; lane < lanes; ++lane) finishFrame(frames[first + lane], buffers, lane);
    }
    return frames;
}

// Fills one lane of both transforms and sets the frame's level. Value i of a lane sits at i *
// kLanes + lane. The two windows share a centre but differ in length, so the first frame's pitch
// window starts 56 samples before the audio.
void VoiceFeatureExtractor::prepareFrame(std::span<const float> samples, std::size_t centre, VoiceFrame& frame,
                                         Buffers& buffers, std::size_t lane) const {
    const auto start = static_cast<std::ptrdiff_t>(centre) - static_cast<std::ptrdiff_t>(kWindow / 2);
    double energy = 0.0;
    float previous = sampleAt(samples, start - 1);
    for (std::size_t i = 0; i < kSpectrumSize; ++i) {
        float value = 0.0f;
        if (i < kWindow) {
            const float sample = sampleAt(samples, start + static_cast<std::ptrdiff_t>(i));
            energy += static_cast<double>(sample) * sample;
            // The filter needs the raw previous sample, hence the update after this line. The
            // level is summed from raw samples, before filtering and windowing.
            value = (sample - kPreEmphasis * previous) * hamming_[i];
            previous = sample;
        }
        buffers.spectrumReal[i * Fft::kLanes + lane] = value;
        buffers.spectrumImaginary[i * Fft::kLanes + lane] = 0.0f;
    }
    // The small constant limits digital silence to -120 dB instead of minus infinity.
    frame.levelDb = static_cast<float>(10.0 * std::log10(energy / kWindow + 1e-12));

    const auto pitchStart = static_cast<std::ptrdiff_t>(centre) - static_cast<std::ptrdiff_t>(kPitchWindow / 2);
    double mean = 0.0;
    for (std::size_t i = 0; i < kPitchWindow; ++i) mean += sampleAt(samples, pitchStart + static_cast<std::ptrdiff_t>(i));
    // A constant offset would correlate with itself at every lag and look like voicing, so the
    // mean is removed before the window is applied.
    mean /= kPitchWindow;
    for (std::size_t i = 0; i < kPitchSize; ++i) {
        buffers.pitchReal[i * Fft::kLanes + lane] =
            i < kPitchWindow
                ? static_cast<float>(sampleAt(samples, pitchStart + static_cast<std::ptrdiff_t>(i)) - mean) * hann_[i]
                : 0.0f;
        buffers.pitchImaginary[i * Fft::kLanes + lane] = 0.0f;
    }
}

// Reads one lane of the transformed buffers and sets cepstrum and pitch. The cepstrum is set for
// every frame; the pitch part may return early.
void VoiceFeatureExtractor::finishFrame(VoiceFrame& frame, const Buffers& buffers, std::size_t lane) const {
    std::array<float, kMelBands> logMel{};
    for (std::size_t band = 0; band < kMelBands; ++band) {
        const auto& filter = bands_[band];
        double sum = 0.0;
        for (std::size_t j = 0; j < filter.weights.size(); ++j) {
            const float re = buffers.spectrumReal[(filter.first + j) * Fft::kLanes + lane];
            const float im = buffers.spectrumImaginary[(filter.first + j) * Fft::kLanes + lane];
            sum += filter.weights[j] * (re * re + im * im);
        }
        logMel[band] = static_cast<float>(std::log(sum + 1e-10));
    }
    frame.cepstrum.fill(0.0f);
    for (std::size_t band = 0; band < kMelBands; ++band) {
        for (std::size_t k = 0; k < kCepstra; ++k) frame.cepstrum[k] += logMel[band] * dct_[band][k];
    }

    // 0 marks a frame without pitch. It cannot be mistaken for a real value, since the lowest
    // pitch found, about 70 Hz, has a logarithm near 4.2.
    frame.logPitch = 0.0f;
    const float zeroLag = buffers.pitchReal[lane];
    // Lag zero holds the windowed frame's energy and is the divisor below, so near-silent and NaN
    // frames leave here.
    if (!(zeroLag > 1e-9f * kPitchSize)) return;
    std::array<float, kMaxLag + 2> normalised{};
    // One extra lag on each side gives every candidate two neighbours to be compared with.
    for (std::size_t lag = kMinLag - 1; lag <= kMaxLag + 1; ++lag) {
        // The window alone makes correlation shrink as the lag grows; dividing by its own curve
        // keeps long periods from being marked down.
        normalised[lag] = (buffers.pitchReal[lag * Fft::kLanes + lane] / zeroLag) / (hannCorrelation_[lag] / hannCorrelation_[0]);
    }
    float best = 0.0f;
    for (std::size_t lag = kMinLag; lag <= kMaxLag; ++lag) best = std::max(best, normalised[lag]);
    if (best < kVoicingThreshold) return;
    // The shortest lag that comes close to the best peak avoids halving the pitch.
    for (std::size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
        const float value = normalised[lag];
        // A 200 Hz voice repeats at lag 80 and also at 160. If the best value is 0.8 at 160 and
        // lag 80 has a local peak of 0.75, that passes 0.72 and wins. When no local peak
        // qualifies, the frame stays without pitch.
        if (value >= 0.9f * best && value >= normalised[lag - 1] && value >= normalised[lag + 1]) {
            const float left = normalised[lag - 1], right = normalised[lag + 1];
            const float denominator = left - 2.0f * value + right;
            // A parabola through the three points places the peak between whole lags: 0.6, 0.8,
            // 0.7 gives a shift of about 0.17, so lag 80 becomes 80.17. A flat top has a
            // denominator of 0 and is not shifted.
            const float shift = denominator < 0.0f ? 0.5f * (left - right) / denominator : 0.0f;
            const float period = static_cast<float>(lag) + std::clamp(shift, -0.5f, 0.5f);
            frame.logPitch = std::log(static_cast<float>(kDiarizationSampleRate) / period);
            return;
        }
    }
}

}  // namespace quorix
