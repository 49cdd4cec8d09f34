/*
 * Checks how voice samples, stored as blocks of 256 floats in 1,024 bytes, are read, scaled to
 * length one, compared and scored, and how a speaker's list of samples grows. The first tests feed
 * hand-made vectors to the free functions and the embedding decoder. The fixture then adds samples
 * to one speaker through the service's rule and reads back blocks, count and average: an accepted
 * sample updates them together, a refused one leaves the stored blocks as they were. Vectors on
 * different axes have cosine 0, which keeps the expected numbers simple.
 */
#include "speakers/speaker_id_service.h"
#include "speakers/voice_vectors.h"

#include "voice_test_vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorix {
namespace {

using namespace voiceprint;
using test::axis;
using test::blob;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Takes the vector by value, so the caller's copy keeps its contents; index must lie inside it.
std::vector<float> withValue(std::vector<float> values, size_t index, float value) {
    values[index] = value;
    return values;
}

TEST(VoiceVectors, StoredBlocksReadWholeFloatsOnly) {
    struct Case {
        const char* name;
        qsizetype bytes;
        size_t values;
    };
    // The byte count is divided by four and the remainder ignored: 1,026 bytes give 256 floats
    // with 2 bytes left over, 3 bytes give none.
    const Case cases[] = {{"empty", 0, 0}, {"three bytes", 3, 0}, {"1,020 bytes", 1020, 255},
                          {"1,024 bytes", 1024, 256}, {"1,026 bytes", 1026, 256}};
    for (const auto& c : cases) {
        QByteArray bytes = blob(std::vector<float>(300, 1.5f)).left(c.bytes);
        const auto values = readFloats(bytes);
        EXPECT_EQ(values.size(), c.values) << c.name;
        // back() needs at least one element, so the two cases that read nothing stop at the size
        // check.
        if (!values.empty()) {
            EXPECT_EQ(values.back(), 1.5f) << c.name;
        }
    }
}

TEST(VoiceVectors, DecodeEmbeddingPrefersAValidVectorThenValidBytes) {
    const auto stored = axis(3);
    const QByteArray storedBytes = blob(stored);
    struct Case {
        const char* name;
        std::optional<std::vector<float>> vector;
        std::optional<QByteArray> data;
        std::optional<std::vector<float>> expected;
    };
    // Bytes are consulted once the vector is missing or unusable, so a good vector wins even
    // beside broken bytes. Usable means 256 finite values that are not all zero; surplus bytes are
    // ignored, but a block 4 bytes short is refused.
    const Case cases[] = {
        {"valid vector, unusable bytes", axis(1), QByteArray("xx"), axis(1)},
        {"255 values, valid bytes", std::vector<float>(255, 1.0f), storedBytes, stored},
        {"no vector, no bytes", std::nullopt, std::nullopt, std::nullopt},
        {"1,026 bytes read 256 values", std::nullopt, storedBytes + QByteArray("\x01\x02", 2), stored},
        {"1,020 bytes", std::nullopt, storedBytes.left(1020), std::nullopt},
        {"all zeros", std::nullopt, QByteArray(1024, '\0'), std::nullopt},
        {"an infinite value", std::nullopt, blob(withValue(axis(1), 7, kInf)), std::nullopt},
        {"a NaN", std::nullopt, blob(withValue(axis(1), 7, std::nanf(""))), std::nullopt},
        {"zero vector falls back to bytes", std::vector<float>(256, 0.0f), storedBytes, stored},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerIDService::decodeEmbedding(c.vector, c.data), c.expected) << c.name;
    }
}

TEST(VoiceVectors, NormalisingAndCosine) {
    // The length of (3, 4) is 5, giving 3/5 and 4/5. A length of zero or infinity gives no result,
    // since dividing by it would yield NaN or zeros.
    EXPECT_EQ(l2Normalized(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_FALSE(l2Normalized(std::vector<float>{0, 0}));
    EXPECT_FALSE(l2Normalized(std::vector<float>{1, kInf}));
    EXPECT_FALSE(l2Normalized(std::vector<float>{1e30f, 1e30f})) << "a sum of squares that overflows";
    EXPECT_FALSE(l2Normalized(std::vector<float>{}));

    EXPECT_FLOAT_EQ(cosineSimilarity(axis(1, 3.0f), axis(1)), 1.0f);
    EXPECT_EQ(cosineSimilarity(axis(1), axis(2)), 0.0f);
    // Empty input, unequal lengths and a zero vector all score 0, so callers get a number that
    // matches nobody rather than NaN.
    EXPECT_EQ(cosineSimilarity({}, {}), 0.0f);
    EXPECT_EQ(cosineSimilarity(std::vector<float>{1, 0}, std::vector<float>{1, 0, 0}), 0.0f);
    EXPECT_EQ(cosineSimilarity(axis(1), std::vector<float>(256, 0.0f)), 0.0f);

    EXPECT_FALSE(normalizedSample(blob(std::vector<float>(255, 1.0f))));
    EXPECT_EQ(normalizedSample(blob(axis(4, 5.0f))), axis(4));
}

TEST(VoiceVectors, ProfileScoreOfUsableSamplesOnly) {
    const auto query = test::query();
    // One sample: centroid and support are the same cosine.
    auto one = profileScore(query, {blob(test::voiceAt(0.8f, 1))});
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (VoiceProfileScore{0.8f, 0.8f, 1}));

    // Two samples at 0.6 on different axes: support 0.6, the centroid leans closer (0.6 / sqrt(0.68)).
    auto two = profileScore(query, {blob(test::voiceAt(0.6f, 1)), QByteArray(1020, 'a'), blob(test::voiceAt(0.6f, 2))});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->sampleCount, 2) << "the 1,020-byte block takes no part";
    // Each sample has 0.6 along the query and 0.8 on its own axis, so their mean is (0.6, 0.4,
    // 0.4) with length sqrt(0.68). The centroid cosine is therefore about 0.728, above the support
    // of 0.6, and the final score follows the lower figure.
    EXPECT_EQ(two->supportScore, 0.6f);
    EXPECT_NEAR(two->centroidScore, 0.6 / std::sqrt(0.68), 1e-6);
    EXPECT_EQ(two->score(), 0.6f);

    // Opposite samples cancel: the centroid cannot be normalised.
    EXPECT_FALSE(profileScore(query, {blob(axis(1)), blob(axis(1, -1.0f))}));
    EXPECT_FALSE(profileScore(query, {QByteArray(1024, '\0')}));
    // The query must meet the same conditions as a sample: 255 values, an infinite value or all
    // zeros give no score even though the stored block is good.
    EXPECT_FALSE(profileScore(std::vector<float>(255, 1.0f), {blob(axis(0))}));
    EXPECT_FALSE(profileScore(withValue(query, 3, kInf), {blob(axis(0))}));
    EXPECT_FALSE(profileScore(std::vector<float>(256, 0.0f), {blob(axis(0))}));
}

// The sample rule, applied to a speaker in no store.
class SampleRule : public ::testing::Test {
protected:
    std::shared_ptr<Speaker> speaker = Speaker::create(QStringLiteral("Ada"), false);

    // Writes blocks and count directly, past the sample rule, so a test can begin with blocks the
    // rule would refuse. No average is set.
    void store(const QList<QByteArray>& blocks) {
        speaker->setEmbeddings(blocks);
        speaker->setSampleCount(blocks.size());
    }
    bool add(const std::vector<float>& sample) { return SpeakerIDService::appendSample(sample, *speaker); }
};

TEST_F(SampleRule, TheTwentyFirstSampleReplacesTheOldest) {
    // Every sample lies on its own axis, so none is refused as a repeat and only the limit of 20
    // acts: the 21st pushes out axis 1.
    for (int i = 1; i <= 21; ++i) ASSERT_TRUE(add(axis(i))) << i;
    const auto samples = speaker->embeddings();
    ASSERT_EQ(samples.size(), 20);
    EXPECT_EQ(speaker->sampleCount(), 20);
    EXPECT_EQ(samples.front(), blob(axis(2)));
    EXPECT_EQ(samples.back(), blob(axis(21)));
    // Twenty unit vectors on axes 2 to 21 average to 1/20 on each of them. Axis 1 must be back at
    // zero, which shows the average is taken over the samples still kept.
    std::vector<float> mean(256, 0.0f);
    for (int i = 2; i <= 21; ++i) mean[static_cast<size_t>(i)] = 1.0f / 20.0f;
    EXPECT_EQ(speaker->averageEmbedding(), blob(mean));
}

TEST_F(SampleRule, RefusesASampleInTheDirectionOfAStoredOne) {
    ASSERT_TRUE(add(axis(1)));
    const auto before = speaker->embeddings();
    struct Case {
        const char* name;
        std::vector<float> sample;
        bool accepted;
    };
    // A cosine of 0.999 or more with a stored sample counts as a repeat. The zero and infinite
    // samples are no repeats of axis 1; they are refused because they cannot be normalised.
    const Case cases[] = {
        {"the same vector scaled by 3", axis(1, 3.0f), false},
        {"cosine 0.9995", test::voiceAt(0.9995f, 5, 1), false},
        {"cosine exactly 0.999", test::voiceAt(0.999f, 5, 1), false},
        {"all zeros", std::vector<float>(256, 0.0f), false},
        {"an infinite value", withValue(axis(2), 3, kInf), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(add(c.sample), c.accepted) << c.name;
        EXPECT_EQ(speaker->embeddings(), before) << c.name;
        EXPECT_EQ(speaker->sampleCount(), 1) << c.name;
    }
    // Comes last because it changes the speaker, while the cases above each need axis 1 as the
    // sole stored sample.
    EXPECT_TRUE(add(test::voiceAt(0.998f, 5, 1))) << "cosine 0.998 is a new sample";
}

TEST_F(SampleRule, AnOrthogonalPairAveragesToNormPointSevenWithoutRescaling) {
    ASSERT_TRUE(add(axis(1, 2.0f)));
    ASSERT_TRUE(add(axis(2, 0.5f)));
    EXPECT_EQ(speaker->embeddings(), (QList<QByteArray>{blob(axis(1)), blob(axis(2))}));
    // Samples are scaled to length one before they are stored, so 2.0 and 0.5 weigh the same and
    // the mean is (0.5, 0.5). Its length is sqrt(0.5); rescaling the average would turn both
    // values into 0.7071.
    const auto average = test::unitOf(*speaker->averageEmbedding());
    EXPECT_EQ(average[1], 0.5f);
    EXPECT_EQ(average[2], 0.5f);
    float norm = 0;
    for (float v : average) norm += v * v;
    EXPECT_NEAR(std::sqrt(norm), 0.7071, 1e-4);
}

TEST_F(SampleRule, UnusableStoredBlocksAreDroppedAndTheRestRenormalised) {
    // The first block is 4 bytes short and is dropped; the others, of length 4 and 0.25, are
    // rewritten at length one. With the new sample the count is 3 - 1 + 1 = 3.
    store({blob(axis(1, 4.0f)).left(1020), blob(axis(2, 4.0f)), blob(axis(3, 0.25f))});
    ASSERT_TRUE(add(axis(4)));
    EXPECT_EQ(speaker->embeddings(), (QList<QByteArray>{blob(axis(2)), blob(axis(3)), blob(axis(4))}));
    EXPECT_EQ(speaker->sampleCount(), 3);
    for (const auto& block : speaker->embeddings()) EXPECT_EQ(block.size(), 1024);
}

// Cleaning up old blocks is part of accepting a sample. A refusal must come before any write, so
// the short block stays and no average appears.
TEST_F(SampleRule, ARefusedSampleLeavesEvenUnusableBlocksStored) {
    const QList<QByteArray> stored{QByteArray(1020, 'x'), blob(axis(1))};
    store(stored);
    EXPECT_FALSE(add(axis(1, 2.0f)));
    EXPECT_EQ(speaker->embeddings(), stored);
    EXPECT_FALSE(speaker->averageEmbedding().has_value());
}

}  // namespace
}  // namespace quorix
