/*
 * Finds speech by running the detector over pieces of the recording in parallel, then reading the
 * joined probabilities in one sequential pass. The workers share only the probability array, where
 * each writes its own range. The on/off decision must wait until all pieces are done, because it
 * carries state from step to step across piece borders.
 */
#include "engine/diarization/voice_activity_regions.h"

#include "engine/diarization/parallel_pieces.h"
#include "engine/vad/voice_detector.h"

#include <algorithm>

namespace quorix {

VoiceActivityRegions::VoiceActivityRegions(std::shared_ptr<const VoiceDetector> detector, double minSpeechSeconds,
                                           double minSilenceSeconds, int threads)
    : detector_(std::move(detector)),
      minSpeechSeconds_(minSpeechSeconds),
      minSilenceSeconds_(minSilenceSeconds),
      threads_(threads) {}

std::vector<SpeechRegion> VoiceActivityRegions::detect(std::span<const float> samples, std::stop_token stop) const {
    const auto step = static_cast<std::size_t>(detector_->stepSamples());
    const std::size_t steps = samples.size() / step;
    // A tail shorter than one step is never heard.
    if (steps == 0) return {};
    const auto pieceSteps = static_cast<std::size_t>(kPieceSeconds * kVadSampleRate) / step;
    const auto warmUpSteps = static_cast<std::size_t>(kWarmUpSeconds * kVadSampleRate) / step;
    const std::size_t pieces = (steps + pieceSteps - 1) / pieceSteps;

    // Each piece writes the probabilities of its own steps.
    std::vector<float> probability(steps, 0.0f);
    // While live transcription computes, only the caller's thread takes the next piece.
    forEachPiece(pieceThreads(threads_, pieces), pieces, stop, [&](std::size_t p) {
        if (stop.stop_requested()) return;
        const std::size_t first = p * pieceSteps;
        const std::size_t last = std::min(steps, first + pieceSteps);
        // With 100 steps a piece and 10 of warm-up, piece 1 hears steps 90 to 199 but keeps only
        // 100 to 199; piece 0 has nothing earlier to hear.
        const std::size_t heardFrom = first > warmUpSteps ? first - warmUpSteps : 0;
        const auto result =
            detector_->process(detector_->makeState(), samples.subspan(heardFrom * step, (last - heardFrom) * step));
        if (!result) return;  // only a state of another detector fails; the piece stays silent
        const auto& heard = result->stepProbabilities;
        for (std::size_t s = first; s < last && s - heardFrom < heard.size(); ++s) probability[s] = heard[s - heardFrom];
    });
    // Pieces skipped by a stop still read 0, which would pass for silence.
    if (stop.stop_requested()) return {};

    std::vector<bool> speech(steps, false);
    bool speaking = false;
    for (std::size_t s = 0; s < steps; ++s) {
        // Probabilities 0.4, 0.6, 0.4, 0.3 give silence, speech, speech, silence.
        speaking = speaking ? probability[s] >= kEndProbability : probability[s] >= kStartProbability;
        speech[s] = speaking;
    }
    return regionsFromSpeechFrames(speech, step, 1, minSpeechSeconds_, minSilenceSeconds_, samples.size());
}

}  // namespace quorix
