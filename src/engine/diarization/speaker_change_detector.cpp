#include "engine/diarization/speaker_change_detector.h"

#include "engine/diarization/voice_embedding.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorix {
namespace {

constexpr std::size_t kWindowFrames = 150;
constexpr std::size_t kStepFrames = 5;
constexpr int kMinWindowActiveFrames = 60;
constexpr std::size_t kEdgeFrames = 30;
// Cut where the two windows' voices are less similar than this, or where they lie further apart
// (recording descriptors) than this many times the piece's median distance between neighbouring windows.
constexpr float kChangeSimilarity = 0.45f;
constexpr float kChangeSpread = 2.5f;

float unitDot(const RecordingDescriptor& a, const RecordingDescriptor& b) {
    return cosineSimilarity(std::span<const float>(a), std::span<const float>(b));
}

}  // namespace

SpeakerChangeDetector::SpeakerChangeDetector(const DiarizationConfig& config)
    : minSpanFrames_(static_cast<std::size_t>(std::max(0.1, config.minSpeechDuration) * 100.0 + 0.5)) {}

std::vector<VoiceSpan> SpeakerChangeDetector::split(const std::vector<VoiceFrame>& frames, std::size_t begin,
                                                    std::size_t end, float activeThreshold) const {
    // Every window and span starts and ends at begin + a multiple of kStepFrames, or at end (the
    // windows move in steps, cuts fall on them, the edges left out are whole steps). So running
    // statistics are kept only there: prefix[k] holds those of the active frames in
    // [begin, begin + k * kStepFrames), atEnd those of the whole piece.
    static_assert(kWindowFrames % kStepFrames == 0 && kEdgeFrames % kStepFrames == 0);
    std::vector<VoiceStatistics> prefix;
    prefix.reserve((end - begin) / kStepFrames + 1);
    VoiceStatistics running;
    for (std::size_t i = begin; i < end; ++i) {
        if ((i - begin) % kStepFrames == 0) prefix.push_back(running);
        if (frames[i].levelDb >= activeThreshold) running.add(frames[i]);
    }
    if ((end - begin) % kStepFrames == 0) prefix.push_back(running);
    const VoiceStatistics& atEnd = running;
    const auto at = [&](std::size_t position) -> const VoiceStatistics& {
        return position == end ? atEnd : prefix[(position - begin) / kStepFrames];
    };
    const auto between = [&](std::size_t from, std::size_t to) {
        VoiceStatistics statistics = at(to);
        statistics -= at(from);
        return statistics;
    };

    struct Candidate {
        std::size_t frame;
        float similarity;
        float distance;
        float strength = 0.0f;  // over 1: a change
    };
    std::vector<Candidate> candidates;
    std::vector<float> distances;
    for (std::size_t t = begin + kStepFrames; t + kStepFrames <= end; t += kStepFrames) {
        const auto left = between(t >= begin + kWindowFrames ? t - kWindowFrames : begin, t);
        const auto right = between(t, std::min(end, t + kWindowFrames));
        if (left.frames() < kMinWindowActiveFrames || right.frames() < kMinWindowActiveFrames) continue;
        const auto leftVoice = recordingDescriptor(left), rightVoice = recordingDescriptor(right);
        const float similarity = unitDot(leftVoice, rightVoice);
        const float distance = squaredDistance(leftVoice, rightVoice);
        candidates.push_back({t, similarity, distance});
        distances.push_back(distance);
    }
    if (!distances.empty()) {
        const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
        std::nth_element(distances.begin(), middle, distances.end());
        const float typical = std::max(*middle, 1e-6f);
        for (auto& candidate : candidates) {
            candidate.strength = std::max((1.0f - candidate.similarity) / (1.0f - kChangeSimilarity),
                                          candidate.distance / (kChangeSpread * typical));
        }
    }
    std::erase_if(candidates, [](const Candidate& candidate) { return candidate.strength <= 1.0f; });
    // Strongest changes first; the frame breaks ties so the result never depends on anything else.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.strength != b.strength ? a.strength > b.strength : a.frame < b.frame;
    });
    std::vector<std::size_t> cuts;
    for (const auto& candidate : candidates) {
        if (candidate.frame < begin + minSpanFrames_ / 2 || candidate.frame + minSpanFrames_ / 2 > end) continue;
        const bool farEnough = std::all_of(cuts.begin(), cuts.end(), [&](std::size_t cut) {
            return (cut > candidate.frame ? cut - candidate.frame : candidate.frame - cut) >= minSpanFrames_;
        });
        if (farEnough) cuts.push_back(candidate.frame);
    }
    std::sort(cuts.begin(), cuts.end());

    // The voice of a span leaves out the frames next to a cut, where a change found a little late
    // or early (or two voices overlapping) would mix in the neighbour.
    std::vector<VoiceSpan> spans;
    std::size_t from = begin;
    cuts.push_back(end);
    for (std::size_t cut : cuts) {
        if (cut <= from) continue;
        const std::size_t head = from == begin ? 0 : kEdgeFrames;
        const std::size_t tail = cut == end ? 0 : kEdgeFrames;
        const bool roomy = cut - from >= head + tail + kWindowFrames / 2;
        spans.push_back({from, cut, roomy ? between(from + head, cut - tail) : between(from, cut)});
        from = cut;
    }
    return spans;
}

}  // namespace quorix
