#pragma once

#include "engine/diarization/speech_region_detector.h"

#include <memory>

namespace quorix {

class VoiceDetector;

// Speech regions from a voice-activity detector (the trained network of engine/vad): a step is
// speech from the first probability of at least kStartProbability until one falls under
// kEndProbability; pauses shorter than the minimum silence gap are bridged and regions shorter
// than the minimum speech duration dropped. The recording is read in pieces of kPieceSeconds, each
// by a fresh stream that first hears the kWarmUpSeconds before its piece, so the pieces run in
// parallel and the regions do not depend on the number of threads.
class VoiceActivityRegions final : public SpeechRegionDetector {
public:
    static constexpr float kStartProbability = 0.5f;
    static constexpr float kEndProbability = 0.35f;
    static constexpr double kPieceSeconds = 60.0;
    static constexpr double kWarmUpSeconds = 2.0;

    // `threads` 0: every core.
    VoiceActivityRegions(std::shared_ptr<const VoiceDetector> detector, double minSpeechSeconds,
                         double minSilenceSeconds, int threads);

    // Stops between pieces when asked to, with no regions.
    std::vector<SpeechRegion> detect(std::span<const float> samples, std::stop_token stop = {}) const override;

private:
    std::shared_ptr<const VoiceDetector> detector_;
    double minSpeechSeconds_;
    double minSilenceSeconds_;
    int threads_;
};

}  // namespace quorix
