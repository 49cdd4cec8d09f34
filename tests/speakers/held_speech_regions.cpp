/*
 * Holds each speech detection at an atomic flag until a test opens it, and builds a diarizer
 * factory whose offline diarizer takes its speech regions from the given detector.
 */
#include "held_speech_regions.h"

#include "engine/diarization/offline_diarizer.h"

namespace quorix::test {

std::vector<SpeechRegion> HeldSpeechRegions::detect(std::span<const float> samples, std::stop_token) const {
    // Counted before the wait, so a test that sees the count knows the detection is held.
    ++started_;
    released_.wait(false);
    return gate_.detect(samples);
}

void HeldSpeechRegions::release() {
    released_ = true;
    released_.notify_all();
}

DiarizerFactory diarizerFactoryWith(std::shared_ptr<const SpeechRegionDetector> regions) {
    DiarizerFactory factory = DiarizerFactory::engine();
    factory.makeOffline = [regions]() -> std::expected<std::shared_ptr<const OfflineDiarizer>, QString> {
        DiarizationConfig config;
        config.threads = 2;
        return std::make_shared<const OfflineDiarizer>(config, regions);
    };
    factory.offlineOutdated = nullptr;
    return factory;
}

}  // namespace quorix::test
