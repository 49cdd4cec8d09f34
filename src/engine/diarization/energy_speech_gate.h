#pragma once

#include "engine/diarization/speech_region_detector.h"

namespace quorix {

// Speech regions from frame energy: a frame is speech when it stands clearly above the recording's
// noise floor and not too far below the loud parts around it. Pauses shorter than the minimum
// silence gap are bridged and regions shorter than the minimum speech duration are dropped.
class EnergySpeechGate final : public SpeechRegionDetector {
public:
    EnergySpeechGate(double minSpeechSeconds, double minSilenceSeconds);

    // Quick enough (one pass over the levels) that it does not look at `stop`.
    std::vector<SpeechRegion> detect(std::span<const float> samples, std::stop_token stop = {}) const override;

private:
    double minSpeechSeconds_;
    double minSilenceSeconds_;
};

}  // namespace quorix
