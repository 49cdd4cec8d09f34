/*
 * Turns per-frame speech flags into sample ranges in two passes. The first widens each run of
 * speech frames and joins it to the previous one when little silence lies between, which keeps the
 * list ascending and disjoint; the second drops short runs and converts frames to samples.
 */
#include "engine/diarization/speech_region_detector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorix {

std::vector<SpeechRegion> regionsFromSpeechFrames(const std::vector<bool>& speech, std::size_t frameSamples,
                                                  std::size_t padFrames, double minSpeechSeconds,
                                                  double minSilenceSeconds, std::size_t totalSamples) {
    const double framesPerSecond = 16000.0 / static_cast<double>(frameSamples);
    const auto maxGap = static_cast<std::size_t>(std::llround(minSilenceSeconds * framesPerSecond));
    const auto minRun = static_cast<std::size_t>(std::llround(minSpeechSeconds * framesPerSecond));
    const std::size_t frames = speech.size();
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t f = 0; f < frames;) {
        if (!speech[f]) {
            ++f;
            continue;
        }
        std::size_t end = f;
        while (end < frames && speech[end]) ++end;
        const std::size_t begin = f > padFrames ? f - padFrames : 0;
        const std::size_t paddedEnd = std::min(frames, end + padFrames);
        // The gap is measured between widened runs, so a raw pause of up to maxGap + 2 * padFrames
        // is bridged: with padFrames 1 and maxGap 30, 32 silent frames still join.
        if (!runs.empty() && begin <= runs.back().second + maxGap) {
            runs.back().second = std::max(runs.back().second, paddedEnd);
        } else {
            runs.emplace_back(begin, paddedEnd);
        }
        f = end;
    }

    std::vector<SpeechRegion> regions;
    for (const auto& [begin, end] : runs) {
        // The length tested includes the padding.
        if (end - begin < std::max<std::size_t>(minRun, 1)) continue;
        regions.push_back({begin * frameSamples, std::min(totalSamples, end * frameSamples)});
    }
    return regions;
}

}  // namespace quorix
