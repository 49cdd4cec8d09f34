#pragma once

#include "engine/diarization/energy_speech_gate.h"
#include "speakers/diarization_service.h"

#include <atomic>
#include <memory>

namespace quorix::test {

// Speech regions from the engine's energy gate, found only once the test lets them: each detection
// counts itself as started and then waits for release(). A test acts while a diarization is surely
// under way, without sleeping.
class HeldSpeechRegions final : public SpeechRegionDetector {
public:
    std::vector<SpeechRegion> detect(std::span<const float> samples, std::stop_token stop = {}) const override;
    // Detections started so far.
    int started() const { return started_.load(); }
    // This detection and every later one go ahead.
    void release();

private:
    EnergySpeechGate gate_{1.0, 0.5};
    mutable std::atomic<int> started_{0};
    mutable std::atomic<bool> released_{false};
};

// The engine's embedder and an offline diarizer that finds speech with `regions`.
DiarizerFactory diarizerFactoryWith(std::shared_ptr<const SpeechRegionDetector> regions);

}  // namespace quorix::test
