#include "engine/diarization/offline_diarizer.h"

#include "engine/diarization/agglomerative_clusterer.h"
#include "engine/diarization/energy_speech_gate.h"
#include "engine/diarization/frame_resegmenter.h"
#include "engine/diarization/hiss_floor.h"
#include "engine/diarization/parallel_pieces.h"
#include "engine/diarization/speaker_change_detector.h"
#include "engine/diarization/voice_embedder.h"
#include "engine/diarization/voice_embedding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace quorix {
namespace {

// Speech regions are analysed in pieces of at most this many samples.
constexpr std::size_t kPieceSamples = 30 * kDiarizationSampleRate;
// Spans with fewer active frames than this join a group found from the longer spans.
constexpr int kReliableFrames = 150;
// Groups merge while their voices are at most this many times the recording's typical distance
// between two stretches of one voice apart (tight: a voice split in two is joined again once the
// frames have moved, two voices merged stay merged); small groups join a group this close.
constexpr float kMergeSpread = 1.5f;
constexpr float kAbsorbSpread = 6.0f;
// The second pass that reassigns frames to speakers: what a change of speaker costs (log-likelihood),
// and how often the speaker models are learned again.
constexpr float kSwitchCost = 200.0f;
constexpr int kResegmentPasses = 2;
// Two speakers whose frames a model each explains better by less than this (log-likelihood per
// active frame) than one model of both are one voice.
constexpr double kSameVoiceGain = 0.5;

struct Piece {
    std::size_t begin = 0;  // samples
    std::size_t end = 0;
};

std::vector<Piece> piecesOf(const std::vector<SpeechRegion>& regions, std::size_t total) {
    std::vector<Piece> pieces;
    for (const auto& region : regions) {
        const std::size_t begin = std::min(region.begin, total);
        const std::size_t end = std::min(region.end, total);
        if (end <= begin) continue;
        const std::size_t count = (end - begin + kPieceSamples - 1) / kPieceSamples;
        const std::size_t length = (end - begin + count - 1) / count;
        for (std::size_t start = begin; start < end; start += length) pieces.push_back({start, std::min(end, start + length)});
    }
    return pieces;
}

// The level above which a frame of this recording counts as active speech: the rule of
// activeLevelThreshold, applied to the frames of all pieces together.
float recordingActiveThreshold(const std::vector<FrameStretch>& framesOfPiece) {
    std::vector<float> levels;
    for (const auto& stretch : framesOfPiece) {
        for (const auto& frame : stretch.frames) levels.push_back(frame.levelDb);
    }
    return activeLevelThreshold(std::move(levels));
}

// Moves every span to the speaker whose pooled voice it resembles most, and pools again, until
// nothing moves: early merges of the agglomeration are undone and the short spans (group -1)
// find their speaker.
void refineGroups(const std::vector<VoiceSpan>& spans, std::vector<int>& group) {
    constexpr int kRounds = 10;
    const int groups = *std::max_element(group.begin(), group.end()) + 1;
    std::vector<RecordingDescriptor> own(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) own[i] = recordingDescriptor(spans[i].statistics);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<VoiceStatistics> pooled(static_cast<std::size_t>(groups));
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (group[i] >= 0 && spans[i].statistics.frames() >= kReliableFrames) pooled[static_cast<std::size_t>(group[i])].pool(spans[i].statistics);
        }
        std::vector<RecordingDescriptor> voices;
        for (const auto& statistics : pooled) voices.push_back(recordingDescriptor(statistics));
        bool moved = false;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            int best = group[i];
            float bestSimilarity = -std::numeric_limits<float>::infinity();
            for (std::size_t g = 0; g < voices.size(); ++g) {
                if (pooled[g].frames() == 0) continue;
                const float similarity = -squaredDistance(own[i], voices[g]);
                if (similarity > bestSimilarity) {
                    bestSimilarity = similarity;
                    best = static_cast<int>(g);
                }
            }
            moved = moved || best != group[i];
            group[i] = best;
        }
        if (!moved) break;
    }
}

// Renumbers groups densely in order of first appearance.
void renumber(std::vector<int>& group) {
    std::vector<int> dense(group.size() + 1, -1);
    int next = 0;
    for (int& g : group) {
        auto& d = dense[static_cast<std::size_t>(g)];
        if (d < 0) d = next++;
        g = d;
    }
}

// Moving spans can leave two groups whose pooled voices are as close as the agglomeration would
// have merged: the closest such pair merges, and again, until every pair is further apart.
bool mergeCloseGroups(const std::vector<VoiceSpan>& spans, std::vector<int>& group, float maxDistance) {
    bool changed = false;
    for (;;) {
        const int groups = *std::max_element(group.begin(), group.end()) + 1;
        std::vector<VoiceStatistics> pooled(static_cast<std::size_t>(groups));
        for (std::size_t i = 0; i < spans.size(); ++i) pooled[static_cast<std::size_t>(group[i])].pool(spans[i].statistics);
        std::vector<RecordingDescriptor> voices;
        for (const auto& statistics : pooled) voices.push_back(recordingDescriptor(statistics));
        int bestA = -1, bestB = -1;
        float bestDistance = maxDistance;
        for (int a = 0; a < groups; ++a) {
            for (int b = a + 1; b < groups; ++b) {
                if (pooled[static_cast<std::size_t>(a)].frames() == 0 || pooled[static_cast<std::size_t>(b)].frames() == 0) continue;
                const float distance = squaredDistance(voices[static_cast<std::size_t>(a)], voices[static_cast<std::size_t>(b)]);
                if (distance <= bestDistance) {
                    bestDistance = distance;
                    bestA = a;
                    bestB = b;
                }
            }
        }
        if (bestA < 0) return changed;
        for (int& g : group) {
            if (g == bestB) g = bestA;
        }
        renumber(group);
        changed = true;
    }
}

// A group with less speech than this is taken for pieces of another voice (overlaps, a voice
// change inside a piece) and joins the group it resembles most; so does a group with less than
// kMinSpeakerShare of all speech that lies within `closeDistance` of another group.
constexpr std::size_t kMinSpeakerFrames = 1000;
constexpr double kMinSpeakerShare = 0.05;

bool absorbSmallGroups(const std::vector<VoiceSpan>& spans, std::vector<int>& group, float closeDistance) {
    const int groups = *std::max_element(group.begin(), group.end()) + 1;
    std::vector<VoiceStatistics> pooled(static_cast<std::size_t>(groups));
    std::vector<std::size_t> length(static_cast<std::size_t>(groups), 0);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        pooled[static_cast<std::size_t>(group[i])].pool(spans[i].statistics);
        length[static_cast<std::size_t>(group[i])] += spans[i].endFrame - spans[i].beginFrame;
    }
    std::vector<int> target(static_cast<std::size_t>(groups));
    for (int g = 0; g < groups; ++g) target[static_cast<std::size_t>(g)] = g;
    bool changed = false;
    std::size_t total = 0;
    for (std::size_t l : length) total += l;
    // Smallest first; ties by index.
    std::vector<int> order(static_cast<std::size_t>(groups));
    for (int g = 0; g < groups; ++g) order[static_cast<std::size_t>(g)] = g;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return length[static_cast<std::size_t>(a)] < length[static_cast<std::size_t>(b)]; });
    for (int small : order) {
        const auto s = static_cast<std::size_t>(small);
        const bool tiny = length[s] < kMinSpeakerFrames;
        if (length[s] == 0 || (!tiny && static_cast<double>(length[s]) >= kMinSpeakerShare * static_cast<double>(total))) continue;
        const auto voice = recordingDescriptor(pooled[s]);
        int best = -1;
        float bestSimilarity = -std::numeric_limits<float>::infinity();
        for (int g = 0; g < groups; ++g) {
            const auto o = static_cast<std::size_t>(g);
            if (g == small || length[o] == 0) continue;
            const float similarity = -squaredDistance(voice, recordingDescriptor(pooled[o]));
            if (similarity > bestSimilarity) {
                bestSimilarity = similarity;
                best = g;
            }
        }
        if (best < 0) break;
        if (!tiny && -bestSimilarity > closeDistance) continue;
        const auto b = static_cast<std::size_t>(best);
        pooled[b].pool(pooled[s]);
        length[b] += length[s];
        length[s] = 0;
        for (int& t : target) {
            if (t == small) t = best;
        }
        changed = true;
    }
    if (!changed) return false;
    for (int& g : group) g = target[static_cast<std::size_t>(g)];
    renumber(group);
    return true;
}

// Each span's voice as compared across recordings: the frames of its piece read again with the
// hiss `hiss` added (the recording brought up to the hiss floor, hiss_floor.h), the active ones
// chosen by one level gate over all pieces, as for the diarizer's own frames.
std::vector<VoiceStatistics> comparableVoices(const VoiceFeatureExtractor& features, std::span<const float> samples,
                                              const std::vector<Piece>& pieces, double hiss, const std::vector<VoiceSpan>& spans,
                                              int threads, std::stop_token stop) {
    std::vector<FrameStretch> framesOfPiece(pieces.size());
    forEachPiece(threads, pieces.size(), stop, [&](std::size_t p) {
        if (stop.stop_requested()) return;
        auto piece = sanitisedSamples(samples.subspan(pieces[p].begin, pieces[p].end - pieces[p].begin));
        addHiss(piece, pieces[p].begin, hiss);
        framesOfPiece[p].firstFrame = pieces[p].begin / kFrameHop;
        framesOfPiece[p].frames = features.extract(piece);
    });
    std::vector<VoiceStatistics> voices(spans.size());
    if (stop.stop_requested()) return voices;
    const float threshold = recordingActiveThreshold(framesOfPiece);
    // Spans come in the order of the pieces, each inside one.
    std::size_t p = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto holds = [&](std::size_t q) {
            const auto& stretch = framesOfPiece[q];
            return stretch.firstFrame <= spans[i].beginFrame && spans[i].endFrame <= stretch.firstFrame + stretch.frames.size();
        };
        while (p + 1 < framesOfPiece.size() && !holds(p)) ++p;
        if (!holds(p)) continue;
        const auto& stretch = framesOfPiece[p];
        for (std::size_t f = spans[i].beginFrame; f < spans[i].endFrame; ++f) {
            const auto& frame = stretch.frames[f - stretch.firstFrame];
            if (frame.levelDb >= threshold) voices[i].add(frame);
        }
    }
    return voices;
}

}  // namespace

OfflineDiarizer::OfflineDiarizer(DiarizationConfig config, std::shared_ptr<const SpeechRegionDetector> detector)
    : config_(config), detector_(std::move(detector)) {
    if (!detector_) detector_ = std::make_shared<EnergySpeechGate>(config_.minSpeechDuration, config_.minSilenceGap);
}

std::vector<DiarizationSegment> OfflineDiarizer::diarize(std::span<const float> samples, std::stop_token stop) const {
    if (samples.empty() || stop.stop_requested()) return {};
    const auto pieces = piecesOf(detector_->detect(samples, stop), samples.size());
    if (pieces.empty() || stop.stop_requested()) return {};

    // Each piece's frames; then one level gate for the whole recording, so every span's voice is
    // formed from frames chosen alike (a per-piece gate would move with the piece's own mix of
    // loud and quiet speech, and with it the voice); then each piece splits into spans of one voice.
    // Results land in the piece's own slot.
    // Each piece's hiss readings too, from which the embeddings' hiss floor comes (hiss_floor.h).
    std::vector<FrameStretch> framesOfPiece(pieces.size());
    std::vector<HissReadings> hissOfPiece(pieces.size());
    const int threads = pieceThreads(config_.threads, pieces.size());
    // After a stop the remaining pieces are skipped; the half-done result is dropped below.
    forEachPiece(threads, pieces.size(), stop, [&](std::size_t p) {
        if (stop.stop_requested()) return;
        const auto& piece = pieces[p];
        const auto clean = sanitisedSamples(samples.subspan(piece.begin, piece.end - piece.begin));
        framesOfPiece[p].firstFrame = piece.begin / kFrameHop;
        framesOfPiece[p].frames = features_.extract(clean);
        hissOfPiece[p] = hissReadings(clean);
    });
    if (stop.stop_requested()) return {};
    const float threshold = recordingActiveThreshold(framesOfPiece);
    const SpeakerChangeDetector changes(config_);
    std::vector<std::vector<VoiceSpan>> spansOfPiece(pieces.size());
    forEachPiece(threads, pieces.size(), stop, [&](std::size_t p) {
        if (stop.stop_requested()) return;
        const auto& frames = framesOfPiece[p].frames;
        auto spans = changes.split(frames, 0, frames.size(), threshold);
        const std::size_t offset = pieces[p].begin / kFrameHop;
        for (auto& span : spans) {
            span.beginFrame += offset;
            span.endFrame += offset;
        }
        spansOfPiece[p] = std::move(spans);
    });
    if (stop.stop_requested()) return {};

    // Pieces that meet inside a region can share their boundary frame: a span starts where the
    // previous one ends at the earliest, so segments never overlap.
    std::vector<VoiceSpan> spans;
    for (auto& list : spansOfPiece) {
        for (auto& span : list) {
            if (!spans.empty()) span.beginFrame = std::max(span.beginFrame, spans.back().endFrame);
            if (span.statistics.frames() > 0 && span.endFrame > span.beginFrame) spans.push_back(std::move(span));
        }
    }
    if (spans.empty()) return {};

    // Group the spans long enough to carry a voice; the rest join the most similar group.
    std::vector<VoiceStatistics> reliable;
    std::vector<std::size_t> reliableIndex;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].statistics.frames() >= kReliableFrames) {
            reliable.push_back(spans[i].statistics);
            reliableIndex.push_back(i);
        }
    }
    std::vector<int> group(spans.size(), -1);
    const float spread = withinVoiceDistance(reliable);
    if (reliable.empty()) {
        std::vector<VoiceStatistics> all;
        for (const auto& span : spans) all.push_back(span.statistics);
        group = clusterVoices(all, kMergeSpread * withinVoiceDistance(all), config_.speakerCount);
    } else {
        const auto reliableGroups = clusterVoices(reliable, kMergeSpread * spread, config_.speakerCount);
        for (std::size_t r = 0; r < reliable.size(); ++r) group[reliableIndex[r]] = reliableGroups[r];
        refineGroups(spans, group);
        if (config_.speakerCount <= 0) {
            bool changed = true;
            while (changed) {
                if (stop.stop_requested()) return {};
                changed = mergeCloseGroups(spans, group, kMergeSpread * spread);
                changed = absorbSmallGroups(spans, group, kAbsorbSpread * spread) || changed;
                if (changed) refineGroups(spans, group);
            }
        }
    }
    // Frames move to the speaker whose frame model explains them best: boundaries follow the voice,
    // mixed spans split, and a group that only echoed another speaker's voice loses its frames.
    // Speakers the frames leave too small or too close to another are joined as after the
    // clustering, or else speakers whose frames show one voice; after any join the frames move again.
    for (bool again = !reliable.empty(); again;) {
        auto resegmented = resegmentFrames(framesOfPiece, spans, group, threshold, kSwitchCost, kResegmentPasses, stop, threads);
        if (stop.stop_requested()) return {};
        if (config_.speakerCount <= 0) {
            again = mergeCloseGroups(resegmented.spans, resegmented.speaker, kMergeSpread * spread);
            again = absorbSmallGroups(resegmented.spans, resegmented.speaker, kAbsorbSpread * spread) || again;
            if (!again) again = joinSameVoices(framesOfPiece, resegmented, threshold, kSameVoiceGain);
        } else {
            again = false;
        }
        spans = std::move(resegmented.spans);
        group = std::move(resegmented.speaker);
    }
    framesOfPiece.clear();
    HissReadings hiss;
    for (const auto& readings : hissOfPiece) hiss.append(readings);
    hissOfPiece.clear();
    const auto comparable = comparableVoices(features_, samples, pieces, hissTopUp(hiss), spans, threads, stop);
    if (stop.stop_requested()) return {};

    // Neighbouring spans of one speaker with only a short pause between them become one segment.
    // A turn keeps its voice as compared across recordings.
    struct Turn {
        int group;
        std::size_t beginFrame, endFrame;
        VoiceStatistics statistics;
    };
    const auto maxGapFrames = static_cast<std::size_t>(std::llround(config_.minSilenceGap * 100.0));
    std::vector<Turn> turns;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (!turns.empty() && turns.back().group == group[i] && spans[i].beginFrame <= turns.back().endFrame + maxGapFrames) {
            turns.back().endFrame = spans[i].endFrame;
            turns.back().statistics.pool(comparable[i]);
        } else {
            turns.push_back({group[i], spans[i].beginFrame, spans[i].endFrame, comparable[i]});
        }
    }

    // Each speaker's pooled voice, and labels in order of first appearance for the speakers that
    // have one.
    const auto speakers = static_cast<std::size_t>(*std::max_element(group.begin(), group.end()) + 1);
    std::vector<VoiceStatistics> speakerVoice(speakers);
    for (const auto& turn : turns) speakerVoice[static_cast<std::size_t>(turn.group)].pool(turn.statistics);
    std::vector<std::vector<float>> speakerEmbedding;
    for (const auto& statistics : speakerVoice) speakerEmbedding.push_back(voiceEmbedding(scaledDescriptor(statistics)));
    std::vector<int> label(speakers, -1);
    int labels = 0;
    for (const auto& turn : turns) {
        const auto g = static_cast<std::size_t>(turn.group);
        if (label[g] < 0 && !speakerEmbedding[g].empty()) label[g] = labels++;
    }

    const auto embeddingFrames = static_cast<int>(std::llround(config_.minEmbeddingSpeech * 100.0));
    std::vector<DiarizationSegment> segments;
    for (const auto& turn : turns) {
        const auto& clusterEmbedding = speakerEmbedding[static_cast<std::size_t>(turn.group)];
        if (clusterEmbedding.empty()) continue;
        DiarizationSegment segment;
        // Appended, not "S" + std::string: that makes g++ 12 at -O3 warn falsely (-Wrestrict).
        segment.speakerId = "S";
        segment.speakerId += std::to_string(label[static_cast<std::size_t>(turn.group)] + 1);
        segment.startTime = static_cast<double>(turn.beginFrame * kFrameHop) / kDiarizationSampleRate;
        segment.endTime = std::min(static_cast<double>(turn.endFrame * kFrameHop), static_cast<double>(samples.size())) /
                          kDiarizationSampleRate;
        auto own = turn.statistics.frames() >= std::max(1, config_.minActiveFrames) ? voiceEmbedding(scaledDescriptor(turn.statistics))
                                                                                     : std::vector<float>{};
        segment.quality = own.empty() ? 0.0f : std::clamp(cosineSimilarity(own, clusterEmbedding), 0.0f, 1.0f);
        segment.embedding = !own.empty() && turn.statistics.frames() >= embeddingFrames ? std::move(own) : clusterEmbedding;
        segments.push_back(std::move(segment));
    }
    return segments;
}

}  // namespace quorix
