/*
 * Compares the loudness curves of two recordings to tell whether the first contains the second,
 * delayed. Both signals are reduced to frame levels, the shorter curve is slid along the longer
 * one, and the best match is held against a fixed threshold. The functions keep no state, so they
 * can run on a worker thread.
 */
#include "speakers/echo_evidence.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorix::echo {

namespace {

// Root-mean-square level of each 10 ms frame.
std::vector<double> envelope(std::span<const float> samples) {
    // A trailing part frame is dropped: 16100 samples give 100 frames, as 16000 do.
    std::vector<double> frames(samples.size() / kFrameSamples);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        double energy = 0;
        for (std::size_t i = 0; i < kFrameSamples; ++i) {
            const double value = samples[f * kFrameSamples + i];
            if (std::isfinite(value)) energy += value * value;
        }
        frames[f] = std::sqrt(energy / kFrameSamples);
    }
    return frames;
}

double pearson(const std::vector<double>& x, const std::vector<double>& y, std::size_t yOffset, std::size_t count) {
    double meanX = 0, meanY = 0;
    for (std::size_t i = 0; i < count; ++i) {
        meanX += x[i];
        meanY += y[yOffset + i];
    }
    meanX /= static_cast<double>(count);
    meanY /= static_cast<double>(count);
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double dx = x[i] - meanX;
        const double dy = y[yOffset + i] - meanY;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    // A constant envelope has no variance, and this return avoids dividing by zero.
    if (!(sxx > 0) || !(syy > 0)) return 0;
    return sxy / std::sqrt(sxx * syy);
}

}  // namespace

float envelopeCorrelation(std::span<const float> microphone, std::span<const float> system) {
    const std::vector<double> mic = envelope(microphone);
    const std::vector<double> remote = envelope(system);
    if (mic.size() < 50 || remote.size() < mic.size()) return 0.0f;
    // System frame k + (maxDelay - delay) is heard at microphone frame k after `delay` frames.
    const std::size_t lead = std::min<std::size_t>(kMaximumDelayFrames, remote.size() - mic.size());
    // Starting at 0 turns purely negative correlations into no evidence.
    double best = 0;
    for (std::size_t delay = 0; delay <= lead; ++delay) {
        // With a lead of 30, delay 0 compares microphone frame 0 with system frame 30, and delay
        // 30 with system frame 0.
        best = std::max(best, pearson(mic, remote, lead - delay, mic.size()));
    }
    return static_cast<float>(best);
}

bool isEcho(std::span<const float> microphone, std::span<const float> system) {
    return envelopeCorrelation(microphone, system) >= kEvidenceThreshold;
}

}  // namespace quorix::echo
