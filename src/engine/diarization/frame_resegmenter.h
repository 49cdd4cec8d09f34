#pragma once

#include "engine/diarization/speaker_change_detector.h"
#include "engine/diarization/voice_feature_extractor.h"

#include <vector>

namespace quorix {

// The frames of one stretch of speech analysed as a whole, and where its first frame lies in the
// recording (in frames).
struct FrameStretch {
    std::size_t firstFrame = 0;
    std::vector<VoiceFrame> frames;
};

// Spans of one voice, each with its speaker.
struct SpeakerSpans {
    std::vector<VoiceSpan> spans;
    std::vector<int> speaker;  // per span, 0..speakers-1 in order of first appearance
};

// Second pass of the diarizer: reassigns every frame to a speaker. Each speaker gets a Gaussian
// model of the cepstra of its active frames (full covariance) and of its pitch, learned from the
// frames of the spans the clustering gave it; each stretch is then decoded with a Viterbi pass in
// which a change of speaker costs `switchCost` (log-likelihood), so a change needs a run of frames
// that clearly prefer the other voice and boundaries fall where the frames change voice. Frames
// below `activeThreshold` (pauses) say nothing about the speaker. Repeated `passes` times, each
// with models learned from the previous pass. Speakers left without frames disappear. With fewer
// than two speakers that have enough active frames for a model, the spans come back unchanged.
// `spans` and `speaker` are the clustering's result; every span lies inside one stretch.
SpeakerSpans resegmentFrames(const std::vector<FrameStretch>& stretches, const std::vector<VoiceSpan>& spans,
                             const std::vector<int>& speaker, float activeThreshold, float switchCost, int passes);

// For every pair of speakers (row-major, speakers x speakers): how much better, in log-likelihood
// per active frame, a model each explains their frames than one model of both. Small for two
// groups of one voice, whatever the voice; infinite where a speaker has too few frames for a model.
std::vector<double> separationGains(const std::vector<FrameStretch>& stretches, const SpeakerSpans& result,
                                    float activeThreshold);

}  // namespace quorix
