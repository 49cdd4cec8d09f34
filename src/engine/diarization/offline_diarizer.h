#pragma once

#include "engine/diarization/diarization_config.h"
#include "engine/diarization/speech_region_detector.h"
#include "engine/diarization/voice_feature_extractor.h"

#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace quorix {

// One stretch of one speaker.
struct DiarizationSegment {
    std::string speakerId;         // "S1", "S2"... in order of first appearance; unique within one call
    double startTime = 0.0;        // seconds from the first sample
    double endTime = 0.0;
    std::vector<float> embedding;  // 256 values, unit length
    float quality = 0.0f;          // 0..1: how well the segment's own voice matches its speaker's
};

// Who spoke when in one whole recording (16 kHz mono float). Speech regions come from the
// detector (an energy gate by default), each region is split where the voice changes, the
// pieces are grouped by voice, and then every frame moves to the speaker whose voice it carries.
// Thread-safe; the same input always gives the same result, whatever the number of threads.
class OfflineDiarizer {
public:
    explicit OfflineDiarizer(DiarizationConfig config = {}, std::shared_ptr<const SpeechRegionDetector> detector = nullptr);

    // Segments in time order; empty when there is no speech. Never throws on odd input (empty,
    // silent, non-finite samples); long input is analysed in pieces so memory stays bounded.
    // A stop requested through `stop` (from any thread, before or during the call) makes the call
    // return an empty result soon: the work is checked between its stages, per piece of speech,
    // per clustering round and per stretch of the frame pass; the speech-region detector gets the
    // token too (the network's regions stop between their 60 s pieces). A stopped call is not told apart from one without speech; the caller knows
    // it asked. A token that is never stopped changes nothing.
    std::vector<DiarizationSegment> diarize(std::span<const float> samples, std::stop_token stop = {}) const;

    const DiarizationConfig& config() const { return config_; }

private:
    DiarizationConfig config_;
    std::shared_ptr<const SpeechRegionDetector> detector_;
    VoiceFeatureExtractor features_;
};

}  // namespace quorix
