#pragma once

#include "engine/diarization/diarization_config.h"
#include "engine/diarization/voice_statistics.h"

#include <vector>

namespace quorix {

// A stretch of frames [beginFrame, endFrame) believed to hold one voice, with the statistics of its
// active frames.
struct VoiceSpan {
    std::size_t beginFrame = 0;
    std::size_t endFrame = 0;
    VoiceStatistics statistics;
};

// Splits speech at the points where the voice changes: it slides two 1.5 s windows along the
// frames and cuts where the voices on either side differ most, keeping pieces of at least the
// minimum speech duration.
class SpeakerChangeDetector {
public:
    explicit SpeakerChangeDetector(const DiarizationConfig& config);

    // Frames with a level below `activeThreshold` count as pauses. The spans cover [begin, end).
    std::vector<VoiceSpan> split(const std::vector<VoiceFrame>& frames, std::size_t begin, std::size_t end,
                                 float activeThreshold) const;

private:
    std::size_t minSpanFrames_;
};

}  // namespace quorix
