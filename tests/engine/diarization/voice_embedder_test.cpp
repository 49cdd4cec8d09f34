#include "engine/diarization/voice_embedder.h"

#include "engine/diarization/voice_embedding.h"
#include "support/conversation_generator.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorix
