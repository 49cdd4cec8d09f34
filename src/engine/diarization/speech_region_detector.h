#pragma once

#include <cstddef>
#include <span>
#include <stop_token>
#include <vector>

namespace quorix {

// A stretch of speech, in samples of the 16 kHz input: [begin, end).
struct SpeechRegion {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Finds where someone speaks in 16 kHz mono audio. The diarizer asks one of these for its regions;
// an energy gate ships with the engine and a voice-activity model can take its place.
class SpeechRegionDetector {
public:
    virtual ~SpeechRegionDetector() = default;

    // Regions in ascending order, not overlapping, inside [0, samples.size()). The samples are finite.
    // A stop requested through `stop` may end the work early with fewer regions or none: the caller
    // that asked for it discards them.
    virtual std::vector<SpeechRegion> detect(std::span<const float> samples, std::stop_token stop = {}) const = 0;
};

// Regions from per-frame speech decisions of `frameSamples` samples each: runs of speech frames
// widened by `padFrames` on both sides (onsets and endings are soft), pauses shorter than
// `minSilenceSeconds` bridged, and regions shorter than `minSpeechSeconds` dropped; none reaches
// past `totalSamples`.
std::vector<SpeechRegion> regionsFromSpeechFrames(const std::vector<bool>& speech, std::size_t frameSamples,
                                                  std::size_t padFrames, double minSpeechSeconds,
                                                  double minSilenceSeconds, std::size_t totalSamples);

}  // namespace quorix
