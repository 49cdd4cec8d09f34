#include "engine/diarization/agglomerative_clusterer.h"

#include "engine/diarization/voice_embedding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace quorix {
namespace {

// Above this many items the groups are first formed within consecutive blocks, which keeps the
// similarity table small on very long recordings.
constexpr std::size_t kBlockItems = 1000;
// The nearest other item is looked for among this many items on either side: the scale then means
// what it means in a recording of ten minutes or so, whatever the length. Among all the items of a
// long recording the nearest would be ever closer (more stretches to choose from, and repeated
// material, such as the same clip played again, is at no distance at all), and the merge limit
// drawn from it ever tighter.
constexpr std::size_t kScaleNeighbours = 50;
// With fewer items than this the recording says too little about its own spread, and the spread
// typical of the calibration voices stands in.
constexpr std::size_t kMinItemsForScale = 6;
constexpr float kTypicalWithinVoiceDistance = 1.0f;

// Closeness of two voices: the negated squared distance, so the largest value is the closest pair.
float closeness(const RecordingDescriptor& a, const RecordingDescriptor& b) { return -squaredDistance(a, b); }

// Plain agglomeration of `items`; returns the (not renumbered) group of each item.
std::vector<int> agglomerate(const std::vector<VoiceStatistics>& items, float maxDistance, int speakerCount) {
    const float threshold = -maxDistance;
    const std::size_t n = items.size();
    std::vector<VoiceStatistics> pooled = items;
    std::vector<RecordingDescriptor> voices(n);
    for (std::size_t i = 0; i < n; ++i) voices[i] = recordingDescriptor(items[i]);
    std::vector<bool> alive(n, true);
    std::vector<int> owner(n);
    for (std::size_t i = 0; i < n; ++i) owner[i] = static_cast<int>(i);
    std::vector<float> similarity(n * n, -2.0f);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) similarity[i * n + j] = similarity[j * n + i] = closeness(voices[i], voices[j]);
    }
    std::vector<float> rowBest(n, -std::numeric_limits<float>::infinity());
    std::vector<std::size_t> rowBestIndex(n, n);
    const auto refreshRow = [&](std::size_t i) {
        rowBest[i] = -std::numeric_limits<float>::infinity();
        rowBestIndex[i] = n;
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i && alive[j] && similarity[i * n + j] > rowBest[i]) {
                rowBest[i] = similarity[i * n + j];
                rowBestIndex[i] = j;
            }
        }
    };
    for (std::size_t i = 0; i < n; ++i) refreshRow(i);

    std::size_t groups = n;
    while (groups > 1) {
        std::size_t a = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (alive[i] && rowBestIndex[i] < n && (a == n || rowBest[i] > rowBest[a])) a = i;
        }
        if (a == n) break;
        const bool mustMerge = speakerCount > 0 && groups > static_cast<std::size_t>(speakerCount);
        const bool mayMerge = speakerCount > 0 ? mustMerge : rowBest[a] >= threshold;
        if (!mayMerge) break;
        const std::size_t b = rowBestIndex[a];
        const std::size_t keep = std::min(a, b), gone = std::max(a, b);
        pooled[keep].pool(pooled[gone]);
        voices[keep] = recordingDescriptor(pooled[keep]);
        alive[gone] = false;
        for (int& o : owner) {
            if (o == static_cast<int>(gone)) o = static_cast<int>(keep);
        }
        --groups;
        for (std::size_t j = 0; j < n; ++j) {
            if (!alive[j] || j == keep) continue;
            similarity[keep * n + j] = similarity[j * n + keep] = closeness(voices[keep], voices[j]);
        }
        for (std::size_t j = 0; j < n; ++j) {
            if (!alive[j]) continue;
            if (j == keep || rowBestIndex[j] == keep || rowBestIndex[j] == gone) {
                refreshRow(j);
            } else if (similarity[j * n + keep] > rowBest[j] ||
                       (similarity[j * n + keep] == rowBest[j] && keep < rowBestIndex[j])) {
                rowBest[j] = similarity[j * n + keep];
                rowBestIndex[j] = keep;
            }
        }
    }
    return owner;
}

// One pass in time order: each item joins the most similar group when that is alike enough,
// otherwise starts a group; at most kBlockItems groups. For recordings whose blocks hardly group.
std::vector<int> leaderGroups(const std::vector<VoiceStatistics>& items, float maxDistance) {
    const float threshold = -maxDistance;
    std::vector<VoiceStatistics> pooled;
    std::vector<RecordingDescriptor> voices;
    std::vector<int> group(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto voice = recordingDescriptor(items[i]);
        std::size_t best = pooled.size();
        float bestSimilarity = -std::numeric_limits<float>::infinity();
        for (std::size_t g = 0; g < pooled.size(); ++g) {
            const float s = closeness(voice, voices[g]);
            if (s > bestSimilarity) {
                bestSimilarity = s;
                best = g;
            }
        }
        if (best == pooled.size() || (bestSimilarity < threshold && pooled.size() < kBlockItems)) {
            best = pooled.size();
            pooled.emplace_back();
            voices.emplace_back();
        }
        pooled[best].pool(items[i]);
        voices[best] = recordingDescriptor(pooled[best]);
        group[i] = static_cast<int>(best);
    }
    return group;
}

}  // namespace

float withinVoiceDistance(const std::vector<VoiceStatistics>& items) {
    std::vector<RecordingDescriptor> voices;
    voices.reserve(items.size());
    for (const auto& item : items) voices.push_back(recordingDescriptor(item));
    std::vector<float> nearest;
    for (std::size_t i = 0; i < voices.size(); ++i) {
        const std::size_t first = i > kScaleNeighbours ? i - kScaleNeighbours : 0;
        const std::size_t last = std::min(voices.size(), i + kScaleNeighbours + 1);
        float best = std::numeric_limits<float>::infinity();
        for (std::size_t j = first; j < last; ++j) {
            if (j != i) best = std::min(best, squaredDistance(voices[i], voices[j]));
        }
        if (std::isfinite(best)) nearest.push_back(best);
    }
    if (nearest.size() < kMinItemsForScale) return kTypicalWithinVoiceDistance;
    const auto middle = nearest.begin() + static_cast<std::ptrdiff_t>(nearest.size() / 2);
    std::nth_element(nearest.begin(), middle, nearest.end());
    return *middle;
}

std::vector<int> clusterVoices(const std::vector<VoiceStatistics>& items, float maxDistance, int speakerCount) {
    if (items.empty()) return {};
    std::vector<int> group(items.size());
    if (items.size() <= kBlockItems) {
        group = agglomerate(items, maxDistance, speakerCount);
    } else {
        // Groups within blocks first, then the groups of all blocks together.
        std::vector<VoiceStatistics> blockGroups;
        std::vector<std::size_t> itemToBlockGroup(items.size());
        for (std::size_t start = 0; start < items.size(); start += kBlockItems) {
            const std::size_t end = std::min(items.size(), start + kBlockItems);
            const std::vector<VoiceStatistics> block(items.begin() + static_cast<std::ptrdiff_t>(start),
                                                     items.begin() + static_cast<std::ptrdiff_t>(end));
            const auto owners = agglomerate(block, maxDistance, -1);
            std::vector<std::size_t> slot(block.size(), SIZE_MAX);
            for (std::size_t i = 0; i < block.size(); ++i) {
                const auto o = static_cast<std::size_t>(owners[i]);
                if (slot[o] == SIZE_MAX) {
                    slot[o] = blockGroups.size();
                    blockGroups.emplace_back();
                }
                blockGroups[slot[o]].pool(block[i]);
                itemToBlockGroup[start + i] = slot[o];
            }
        }
        if (blockGroups.size() * 10 >= items.size() * 9) {
            // The blocks hardly grouped (speech without a stable voice): gather them in one pass.
            const auto leaders = leaderGroups(blockGroups, maxDistance);
            std::vector<VoiceStatistics> leaderPooled(static_cast<std::size_t>(*std::max_element(leaders.begin(), leaders.end())) + 1);
            for (std::size_t g = 0; g < blockGroups.size(); ++g) leaderPooled[static_cast<std::size_t>(leaders[g])].pool(blockGroups[g]);
            for (auto& slot : itemToBlockGroup) slot = static_cast<std::size_t>(leaders[slot]);
            blockGroups = std::move(leaderPooled);
        }
        const auto merged = clusterVoices(blockGroups, maxDistance, speakerCount);
        for (std::size_t i = 0; i < items.size(); ++i) group[i] = merged[itemToBlockGroup[i]];
    }
    // Number the groups by first appearance.
    std::vector<int> number(items.size(), -1);
    int next = 0;
    for (int& g : group) {
        auto& assigned = number[static_cast<std::size_t>(g)];
        if (assigned < 0) assigned = next++;
        g = assigned;
    }
    return group;
}

}  // namespace quorix
