#include "engine/diarization/agglomerative_clusterer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorix {
namespace {

constexpr int kVoices = 4;
constexpr std::size_t kStretches = 120;

// A fixed pseudo-random generator, so every run sees the same stretches.
struct Generator {
    std::uint32_t state;
    float uniform() {  // -0.5 .. 0.5
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    std::uint32_t below(std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

// Stretches of speech in time order, with the voice that spoke each.
struct Stretches {
    std::vector<VoiceStatistics> statistics;
    std::vector<int> voice;
};

// The spans of a conversation of about ten minutes: four voices (cepstra around their own centres,
// their own pitch) taking turns, each stretch 1.5-3 s of active frames with what is said moving its
// mean a little.
Stretches conversation() {
    Generator random{11};
    Stretches stretches;
    for (std::size_t s = 0; s < kStretches; ++s) {
        const int voice = static_cast<int>(random.below(kVoices));
        std::array<float, kCepstra> content{};
        for (std::size_t k = 1; k < kCepstra; ++k) content[k] = 0.2f * random.uniform();
        VoiceStatistics statistics;
        const std::size_t frames = 150 + random.below(150);
        for (std::size_t f = 0; f < frames; ++f) {
            VoiceFrame frame;
            frame.levelDb = -20.0f;
            for (std::size_t k = 1; k < kCepstra; ++k) {
                const float centre = (static_cast<int>(k) % kVoices == voice) ? 0.8f : 0.0f;
                frame.cepstrum[k] = centre + content[k] + random.uniform();
            }
            frame.logPitch = std::log(110.0f + 30.0f * static_cast<float>(voice)) + 0.05f * random.uniform();
            statistics.add(frame);
        }
        stretches.statistics.push_back(statistics);
        stretches.voice.push_back(voice);
    }
    return stretches;
}

int groupCount(const std::vector<int>& groups) { return groups.empty() ? 0 : *std::max_element(groups.begin(), groups.end()) + 1; }

// Played again and again (a clip shown twice, a recording kept running over the same material),
// also past the clusterer's block size: the scale of one voice's variation and the groups stay
// those of the recording heard once. The nearest stretch of one voice is then its own copy, at no
// distance at all; a scale taken over all stretches was nil, nothing but copies merged, and on a
// real recording the frame models were left to join dozens of groups.
TEST(AgglomerativeClusterer, RepeatedMaterialKeepsTheScaleAndGroupsOfOnce) {
    constexpr float kMergeSpread = 1.5f;
    const auto once = conversation();
    const float scaleOnce = withinVoiceDistance(once.statistics);
    ASSERT_GT(scaleOnce, 0.0f);
    const int groupsOnce = groupCount(clusterVoices(once.statistics, kMergeSpread * scaleOnce, -1));

    struct Case {
        const char* name;
        int times;
    };
    for (const auto& c : {Case{"twice", 2}, Case{"twelve times, past the block size", 12}}) {
        std::vector<VoiceStatistics> items;
        for (int t = 0; t < c.times; ++t) items.insert(items.end(), once.statistics.begin(), once.statistics.end());
        const float scale = withinVoiceDistance(items);
        EXPECT_NEAR(scale, scaleOnce, 0.1f * scaleOnce) << c.name;
        const auto groups = clusterVoices(items, kMergeSpread * scale, -1);
        ASSERT_EQ(groups.size(), items.size()) << c.name;
        EXPECT_LE(groupCount(groups), groupsOnce + groupsOnce / 4) << c.name;
        // Each group one voice, each stretch with its copies.
        std::vector<int> voiceOfGroup(items.size(), -1);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto n = i % kStretches;
            auto& voice = voiceOfGroup[static_cast<std::size_t>(groups[i])];
            if (voice < 0) voice = once.voice[n];
            EXPECT_EQ(voice, once.voice[n]) << c.name << ", stretch " << i;
            EXPECT_EQ(groups[i], groups[n]) << c.name << ", stretch " << i;
        }
    }
}

}  // namespace
}  // namespace quorix
