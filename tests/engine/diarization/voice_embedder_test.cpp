#include "engine/diarization/voice_embedder.h"

#include "engine/diarization/voice_embedding.h"
#include "support/conversation_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quorix {
namespace {

void expectValidEmbedding(const std::vector<float>& embedding) {
    ASSERT_EQ(embedding.size(), kEmbeddingSize);
    double norm = 0.0;
    for (float value : embedding) {
        ASSERT_TRUE(std::isfinite(value));
        norm += static_cast<double>(value) * value;
    }
    EXPECT_NEAR(norm, 1.0, 1e-4);
}

// Same voice from different sentences above 0.7, different voices below 0.6, in at least 90% of
// the pairs of every test voice (sentences of 2 s or more, as enrolment uses).
TEST(VoiceEmbedder, SeparatesTheTestVoices) {
    const VoiceEmbedder embedder;
    std::vector<std::vector<std::vector<float>>> byVoice;
    for (const auto& voice : test::conversationVoices()) {
        auto& list = byVoice.emplace_back();
        for (const auto& sentence : test::conversationSentences()) {
            const auto speech = test::synthesizeSpeech(voice, sentence);
            if (speech.size() < 2 * test::kConversationSampleRate) continue;
            const auto embedding = embedder.embed(speech);
            ASSERT_TRUE(embedding.has_value()) << voice.voice << ": " << sentence;
            expectValidEmbedding(*embedding);
            list.push_back(*embedding);
        }
    }
    int same = 0, sameAbove = 0, different = 0, differentBelow = 0;
    for (std::size_t a = 0; a < byVoice.size(); ++a) {
        for (std::size_t b = a; b < byVoice.size(); ++b) {
            for (std::size_t i = 0; i < byVoice[a].size(); ++i) {
                for (std::size_t j = a == b ? i + 1 : 0; j < byVoice[b].size(); ++j) {
                    const float similarity = cosineSimilarity(byVoice[a][i], byVoice[b][j]);
                    if (a == b) {
                        ++same;
                        sameAbove += similarity > 0.7f ? 1 : 0;
                    } else {
                        ++different;
                        differentBelow += similarity < 0.6f ? 1 : 0;
                    }
                }
            }
        }
    }
    std::printf("same voice above 0.7: %d of %d; different voices below 0.6: %d of %d\n", sameAbove, same,
                differentBelow, different);
    EXPECT_GE(sameAbove, 0.9 * same);
    EXPECT_GE(differentBelow, 0.9 * different);
}

TEST(VoiceEmbedder, LoudnessDoesNotChangeTheVoice) {
    const VoiceEmbedder embedder;
    auto speech = test::synthesizeSpeech(test::conversationVoices()[0], test::conversationSentences()[0]);
    const auto loud = embedder.embed(speech);
    for (float& value : speech) value *= 0.05f;
    const auto quiet = embedder.embed(speech);
    ASSERT_TRUE(loud && quiet);
    EXPECT_GT(cosineSimilarity(*loud, *quiet), 0.95f);
}

struct BadInput {
    const char* name;
    std::vector<float> samples;
};

TEST(VoiceEmbedder, InputWithoutSpeechGivesNoEmbedding) {
    const std::vector<BadInput> cases = {
        {"empty", {}},
        {"all zero", std::vector<float>(3 * 16000, 0.0f)},
        {"all NaN", std::vector<float>(3 * 16000, std::numeric_limits<float>::quiet_NaN())},
        {"infinities", std::vector<float>(3 * 16000, std::numeric_limits<float>::infinity())},
        {"a few samples", std::vector<float>(50, 0.3f)},
    };
    const VoiceEmbedder embedder;
    for (const auto& input : cases) EXPECT_FALSE(embedder.embed(input.samples).has_value()) << input.name;
}

TEST(VoiceEmbedder, NonFiniteSamplesInsideSpeechAreIgnored) {
    const VoiceEmbedder embedder;
    auto speech = test::synthesizeSpeech(test::conversationVoices()[1], test::conversationSentences()[2]);
    const auto clean = embedder.embed(speech);
    for (std::size_t i = 0; i < speech.size(); i += 997) speech[i] = std::numeric_limits<float>::quiet_NaN();
    const auto damaged = embedder.embed(speech);
    ASSERT_TRUE(clean && damaged);
    expectValidEmbedding(*damaged);
    EXPECT_GT(cosineSimilarity(*clean, *damaged), 0.9f);
}

// Where the spread of log pitch lies in the descriptor (after the means, spreads and voiced means).
constexpr std::size_t kPitchSpread = 3 * (kCepstra - 1) + 1;

// A descriptor with distinct values everywhere: means, spreads 0.5..2.3 and a voiced pitch.
std::array<float, kDescriptorSize> sampleDescriptor() {
    std::array<float, kDescriptorSize> descriptor{};
    for (std::size_t i = 0; i < kDescriptorSize; ++i) descriptor[i] = 0.1f * static_cast<float>(i) - 1.5f;
    for (std::size_t k = 0; k + 1 < kCepstra; ++k) descriptor[kCepstra - 1 + k] = 0.5f + 0.1f * static_cast<float>(k);
    return descriptor;
}

// Across recordings the overall width of the cepstral spread is not part of the voice (another
// synthesizer, a room or a microphone widens or narrows every spread alike), its shape is.
TEST(VoiceEmbedding, CrossRecordingDescriptorKeepsTheShapeOfTheSpreadNotItsWidth) {
    constexpr std::size_t kFirstSpread = kCepstra - 1;
    constexpr std::size_t kSpreads = kCepstra - 1;
    const auto base = sampleDescriptor();
    const auto reference = crossRecordingDescriptor(base);
    struct Change {
        const char* name;
        float factorForFirstSpread;  // the first spread's factor
        float factorForOthers;       // every other spread's factor
        bool sameVoice;
    };
    const Change changes[] = {
        {"every spread twice as wide", 2.0f, 2.0f, true},
        {"every spread a third as wide", 1.0f / 3.0f, 1.0f / 3.0f, true},
        {"only the first spread wider", 2.0f, 1.0f, false},
    };
    for (const auto& change : changes) {
        auto changed = base;
        for (std::size_t k = 0; k < kSpreads; ++k) changed[kFirstSpread + k] *= k == 0 ? change.factorForFirstSpread : change.factorForOthers;
        const auto out = crossRecordingDescriptor(changed);
        float largest = 0.0f;
        for (std::size_t i = 0; i < kDescriptorSize; ++i) largest = std::max(largest, std::fabs(out[i] - reference[i]));
        if (change.sameVoice) {
            EXPECT_LT(largest, 1e-5f) << change.name;
        } else {
            EXPECT_GT(largest, 0.1f) << change.name;
        }
    }
    // Spreads become logarithms about their average, the pitch spread its logarithm; means, the mean
    // pitch and the voiced share pass unchanged.
    double sum = 0.0;
    for (std::size_t k = 0; k < kSpreads; ++k) sum += reference[kFirstSpread + k];
    EXPECT_NEAR(sum, 0.0, 1e-4);
    EXPECT_NEAR(reference[kFirstSpread + 1] - reference[kFirstSpread], std::log(0.6f / 0.5f), 1e-5);
    EXPECT_NEAR(reference[kPitchSpread], std::log(base[kPitchSpread]), 1e-6);
    for (std::size_t i = 0; i < kDescriptorSize; ++i) {
        if ((i < kFirstSpread || i >= kFirstSpread + kSpreads) && i != kPitchSpread) {
            EXPECT_EQ(reference[i], base[i]) << i;
        }
    }
}

// A pitch range counts by ratio: halving a narrow range moves the descriptor as far as halving a
// wide one.
TEST(VoiceEmbedding, CrossRecordingDescriptorComparesPitchRangesByRatio) {
    const auto at = [](float spread) {
        auto descriptor = sampleDescriptor();
        descriptor[kPitchSpread] = spread;
        return crossRecordingDescriptor(descriptor)[kPitchSpread];
    };
    EXPECT_NEAR(at(0.4f) - at(0.2f), at(0.1f) - at(0.05f), 1e-5);
    EXPECT_NEAR(at(0.4f) - at(0.2f), std::log(2.0f), 1e-5);
}

// A single frame has no spread and a voice without voiced frames no pitch: still finite spreads.
TEST(VoiceEmbedding, CrossRecordingDescriptorOfDegenerateSpreadsIsFinite) {
    auto descriptor = sampleDescriptor();
    for (std::size_t k = 0; k + 1 < kCepstra; ++k) descriptor[kCepstra - 1 + k] = k % 2 == 0 ? 0.0f : std::numeric_limits<float>::quiet_NaN();
    descriptor[kPitchSpread] = 0.0f;
    const auto out = crossRecordingDescriptor(descriptor);
    for (std::size_t k = 0; k + 1 < kCepstra; ++k) EXPECT_TRUE(std::isfinite(out[kCepstra - 1 + k])) << k;
    EXPECT_TRUE(std::isfinite(out[kPitchSpread]));
    // Without voiced frames the pitch spread stays unknown (it then counts as the calibration mean).
    descriptor[kPitchSpread] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(crossRecordingDescriptor(descriptor)[kPitchSpread]));
}

}  // namespace
}  // namespace quorix
