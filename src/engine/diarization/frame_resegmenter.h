#pragma once

#include "engine/diarization/speaker_change_detector.h"
#include "engine/diarization/voice_feature_extractor.h"

#include <stop_token>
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
// `spans` and `speaker` are the clustering's result; every span lies inside one stretch. A stop
// requested through `stop` is seen before each pass and each stretch, and the spans then come back
// unchanged. Stretches are decoded on `threads` threads (engine/diarization/parallel_pieces.h); the
// result does not depend on their number.
SpeakerSpans resegmentFrames(const std::vector<FrameStretch>& stretches, const std::vector<VoiceSpan>& spans,
                             const std::vector<int>& speaker, float activeThreshold, float switchCost, int passes,
                             std::stop_token stop = {}, int threads = 1);

// Joins speakers that are one voice: while the two speakers whose frames gain least from a model
// each, over one model of both, gain less than `maxGain` (log-likelihood per active frame), they
// become one. Needs no scale from the recording: two groups of one voice gain about what two models
// gain by chance, two voices far more, whatever the family of the voices or how noise picked their
// frames. Speakers too small for a model are never joined. Speakers are renumbered by first
// appearance; returns whether any joined.
bool joinSameVoices(const std::vector<FrameStretch>& stretches, SpeakerSpans& result, float activeThreshold, double maxGain);

}  // namespace quorix
