/*
 * Makes repeatable test signals, moves float samples to and from audio files through libsndfile,
 * and scores how well one signal is found inside another. The helpers share no state, so a test
 * can call them in any order. File samples are interleaved, while the correlation treats its
 * vectors as plain sequences, so multichannel data needs one channel picked out first.
 */
#pragma once

#include "support/event_loop.h"

#include <QTemporaryDir>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quorix::test {

// Reproducible white noise, amplitude within +-amplitude.
inline std::vector<float> noise(std::size_t count, unsigned seed, float amplitude = 0.4f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = distribution(generator);
    return samples;
}

// Noise whose energy lies below about 2 kHz at 48 kHz (a smoothed white noise), so recordings that
// are shifted by a fraction of a sample after resampling still correlate with it.
inline std::vector<float> smoothNoise(std::size_t count, unsigned seed, float amplitude = 0.4f) {
    // Each output sums 24 neighbouring inputs, so the raw noise has to run at least 23 samples
    // past the end.
    std::vector<float> raw = noise(count + 48, seed, 1.0f);
    std::vector<float> smooth(count);
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        float sum = 0;
        for (std::size_t k = 0; k < 24; ++k) sum += raw[i + k];
        smooth[i] = sum;
        peak = std::max(peak, std::fabs(sum));
    }
    // Scaling by the measured peak puts the loudest sample at the requested amplitude, whatever
    // the sums came to.
    for (auto& sample : smooth) sample = sample / peak * amplitude;
    return smooth;
}

struct AudioFileContents {
    int format = 0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
};

// A file that cannot be opened gives the default contents: zero rate, zero channels and no
// samples.
inline AudioFileContents readAudioFile(const std::string& path) {
    AudioFileContents contents;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return contents;
    contents.format = info.format;
    contents.sampleRate = info.samplerate;
    contents.channels = info.channels;
    contents.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, contents.samples.data(), info.frames);
    sf_close(file);
    return contents;
}

inline bool writeAudioFile(const std::string& path, int format, int sampleRate, int channels, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    // The count is in frames, so six stereo samples are written as three; channels must not be
    // zero.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels)));
    sf_close(file);
    return true;
}

// The best normalised cross-correlation of `probe` against `reference` over every offset.
inline double bestCorrelation(const std::vector<float>& reference, const std::vector<float>& probe) {
    if (probe.empty() || reference.size() < probe.size()) return 0;
    double probeEnergy = 0;
    for (float v : probe) probeEnergy += double(v) * v;
    double best = 0;
    for (std::size_t offset = 0; offset + probe.size() <= reference.size(); ++offset) {
        double dot = 0, energy = 0;
        for (std::size_t i = 0; i < probe.size(); ++i) {
            dot += double(reference[offset + i]) * probe[i];
            energy += double(reference[offset + i]) * reference[offset + i];
        }
        // Dividing by both energies makes the score independent of gain, and the absolute value
        // lets an inverted copy score 1 too. Silent stretches are skipped, which avoids dividing
        // by zero.
        if (energy > 0 && probeEnergy > 0) best = std::max(best, std::fabs(dot) / std::sqrt(energy * probeEnergy));
    }
    return best;
}

}  // namespace quorix::test
