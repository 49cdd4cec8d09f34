/*
 * Checks, mostly with tables, the functions that decide which token may come next and what happens
 * to a decoded window. The first tests cover masking of logits, token choice and log
 * probabilities, where a token is ruled out by setting its logit to minus infinity. The later ones
 * cover the quality checks that trigger a retry or declare silence, the temperatures used for
 * retries, and the cutting of a window into segments. The functions take their inputs as
 * arguments, so the tests don't depend on each other.
 */
#include "engine/whisper/logit_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace quorix::whisper {
namespace {

// A miniature vocabulary: text 0..9, end of text 10, no-timestamps 11, timestamps 12..21.
constexpr TokenLayout kLayout{10, 11, 12, 22};
// Must match the first timestamp in kLayout.
constexpr int T0 = 12;
// exp of minus infinity is 0, so such a token has no probability at all.
constexpr float kOff = -std::numeric_limits<float>::infinity();

// Returns the ids in ascending order, so expected lists have to be ascending too.
std::vector<int> allowed(const std::vector<float>& logits) {
    std::vector<int> ids;
    for (size_t i = 0; i < logits.size(); ++i) {
        if (logits[i] != kOff) ids.push_back(static_cast<int>(i));
    }
    return ids;
}

std::vector<int> range(int begin, int end) {
    std::vector<int> ids;
    for (int i = begin; i < end; ++i) ids.push_back(i);
    return ids;
}

// Appends without sorting, so the ids in b should be larger than those in a.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TimestampCase {
    const char* name;
    // Tokens chosen so far; empty when the first one is about to be picked.
    std::vector<int> sampled;
    // Counted in timestamp steps and inclusive: 3 allows tokens 12 to 15.
    std::optional<int> maxInitial;
    float timestampLogit;  // logit of every timestamp token; text tokens have 0
    std::vector<int> expectedAllowed;
};

// In the last row nine timestamps remain, each with logit -1, and together they weigh 9 * exp(-1)
// = 3.3 against exp(0) = 1 for a text token, so text is ruled out. With -5 and five timestamps the
// sum is only 0.03, and the end token stays. Timestamps already ruled out don't count: after an
// opening timestamp, text stays allowed although timestamp logits are 0.
TEST(TimestampRulesTest, ConstrainWhatMayFollow) {
    const std::vector<TimestampCase> cases = {
        {"first token is a timestamp within the initial limit", {}, 3, 0.0f, range(T0, T0 + 4)},
        {"first token without a limit may be any timestamp", {}, std::nullopt, 0.0f, range(T0, 22)},
        {"after an opening timestamp comes text", {T0}, 3, 0.0f, join(range(0, 11), {})},
        {"after text a timestamp may not go back", {T0 + 2, 4, 5}, 3, -50.0f, join(range(0, 11), range(T0 + 3, 22))},
        {"after a lone closing timestamp: a timestamp at or after it, or the end",
         {T0, 4, T0 + 5},
         3,
         -5.0f,
         join({10}, range(T0 + 5, 22))},
        {"after a pair comes text", {T0, 4, T0 + 5, T0 + 5}, 3, 0.0f, range(0, 11)},
        {"timestamps more likely together than any text force a timestamp",
         {T0, 4},
         3,
         -1.0f,
         range(T0 + 1, 22)},
    };
    for (const TimestampCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> logits(22, 0.0f);
        for (int i = T0; i < 22; ++i) logits[static_cast<size_t>(i)] = c.timestampLogit;
        applyTimestampRules(logits, c.sampled, kLayout, c.maxInitial);
        EXPECT_EQ(allowed(logits), c.expectedAllowed);
        EXPECT_EQ(logits[11], kOff) << "the no-timestamps token is never sampled";
    }
}

TEST(SuppressionTest, BlankAndListedTokens) {
    std::vector<float> logits(22, 1.0f);
    const int blank[] = {3};
    // Rules out the end of text together with the blank, so a window can't end before it has
    // begun.
    suppressBlank(logits, blank, 10);
    // 40 lies beyond the 22 logits and -1 below them; both must be ignored rather than written to.
    const int listed[] = {5, 40, -1};
    suppressTokens(logits, listed);
    EXPECT_EQ(logits[3], kOff);
    EXPECT_EQ(logits[10], kOff);
    EXPECT_EQ(logits[5], kOff);
    // 22 tokens less the blank, the end of text and the one valid listed token.
    EXPECT_EQ(allowed(logits).size(), 19u);
}

TEST(TokenSelectionTest, GreedyPicksTheMaximumAndSamplingStaysInTopK) {
    std::mt19937_64 random(7);
    const std::vector<float> logits = {0.0f, 3.0f, 2.9f, 2.8f, kOff, 1.0f};
    // Temperature 0 takes the largest logit and draws nothing at random.
    EXPECT_EQ(selectToken(logits, 0.0f, 5, random), 1);

    std::map<int, int> counts;
    // Only tokens 1 and 2 are in the top two. Their logits differ by 0.1, which gives about 52 to
    // 48 percent, so both counts should land well above 500.
    for (int i = 0; i < 3000; ++i) ++counts[selectToken(logits, 1.0f, 2, random)];
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_GT(counts[1], counts[2]);
    EXPECT_GT(counts[2], 500);

    // The same seed gives the same draws.
    std::mt19937_64 a(42);
    std::mt19937_64 b(42);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(selectToken(logits, 0.8f, 0, a), selectToken(logits, 0.8f, 0, b));
}

TEST(LogSoftmaxTest, NormalisesAndKeepsSuppressedTokensOut) {
    // The exponentials are 1, 0 and 3 with sum 4, hence 0.25 and 0.75.
    const std::vector<float> out = logSoftmax(std::vector<float>{0.0f, kOff, std::log(3.0f)});
    EXPECT_NEAR(out[0], std::log(0.25f), 1e-6);
    EXPECT_EQ(out[1], kOff);
    EXPECT_NEAR(out[2], std::log(0.75f), 1e-6);
}

// The repeated text has 300 bytes and must shrink below 125 to exceed 2.4.
TEST(CompressionRatioTest, RepetitionCompressesFarBetterThanSpeech) {
    std::string repeated;
    for (int i = 0; i < 30; ++i) repeated += " thank you";
    EXPECT_GT(compressionRatio(repeated), 2.4f);
    EXPECT_LT(compressionRatio(" The quarterly numbers look good, but shipping slipped a week."), 2.4f);
    EXPECT_EQ(compressionRatio(""), 0.0f);
}

struct FallbackCase {
    const char* name;
    // Filled by position in the rows below: average log probability, compression ratio, no-speech
    // probability, first-token log probability.
    WindowQuality quality;
    bool fallback;
    bool silence;
};

// Silence takes precedence over a retry: the silence row also has a high ratio and low log
// probabilities, yet expects no fallback. A high no-speech value alone is not enough, as the last
// row shows.
TEST(FallbackTest, ThresholdsDecideRetryAndSilence) {
    const DecodingOptions options = DecodingOptions::defaults();
    const std::vector<FallbackCase> cases = {
        {"confident speech", {-0.3f, 1.5f, 0.1f, -0.2f}, false, false},
        {"repetitive text", {-0.3f, 2.6f, 0.1f, -0.2f}, true, false},
        {"unsure tokens", {-1.2f, 1.5f, 0.1f, -0.2f}, true, false},
        {"unsure first token", {-0.3f, 1.5f, 0.1f, -1.6f}, true, false},
        {"silence: likely no speech and unsure tokens", {-1.2f, 2.6f, 0.7f, -2.0f}, false, true},
        {"likely no speech but confident tokens", {-0.5f, 1.5f, 0.7f, -0.2f}, false, false},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needsFallback(c.quality, options), c.fallback);
        EXPECT_EQ(isSilence(c.quality, options), c.silence);
    }
    // A threshold that is not set switches its check off, so even the worst row passes.
    DecodingOptions off = options;
    off.compressionRatioThreshold.reset();
    off.logProbThreshold.reset();
    off.firstTokenLogProbThreshold.reset();
    off.noSpeechThreshold.reset();
    for (const FallbackCase& c : cases) {
        EXPECT_FALSE(needsFallback(c.quality, off));
        EXPECT_FALSE(isSilence(c.quality, off));
    }
}

TEST(FallbackTest, TemperaturesStepUpByTheIncrement) {
    DecodingOptions options = DecodingOptions::defaults();
    const std::vector<float> temperatures = fallbackTemperatures(options);
    ASSERT_EQ(temperatures.size(), 6u);
    // 0.0, 0.2 and so on up to 1.0: the starting temperature and five retries.
    for (size_t i = 0; i < temperatures.size(); ++i) EXPECT_NEAR(temperatures[i], 0.2f * static_cast<float>(i), 1e-6);
    // Without an increment, retries would repeat the same temperature, so one entry is left.
    options.temperatureIncrementOnFallback = 0.0f;
    EXPECT_EQ(fallbackTemperatures(options).size(), 1u);
}

struct SplitCase {
    const char* name;
    std::vector<int> tokens;
    int windowFrames;
    // begin and end are a half-open range of tokens; the indices count timestamp steps from the
    // first timestamp token.
    std::vector<std::tuple<size_t, size_t, int, int>> slices;  // begin, end, start index, end index
    // In frames, two to a timestamp step.
    int advance;
};

// In the first row the last pair is at step 120, so the next window starts at frame 240 and tokens
// 8 and 9 are dropped, to be decoded again. A lone timestamp at the end means nothing was cut off,
// so the whole window is consumed. Without timestamps the segment ends at 2000 / 2 = 1000.
TEST(WindowSplitTest, CutsAtTimestampPairsAndMovesToTheLastOne) {
    const int b = 1000;
    const std::vector<SplitCase> cases = {
        {"pairs then an unfinished segment: resume at the last complete one",
         {b + 0, 5, 6, b + 50, b + 50, 7, b + 120, b + 120, 8, 9},
         3000,
         {{0, 4, 0, 50}, {4, 7, 50, 120}},
         240},
        {"ends on a single timestamp: the whole window is done",
         {b + 0, 5, b + 50, b + 50, 7, b + 120},
         3000,
         {{0, 3, 0, 50}, {3, 6, 50, 120}},
         3000},
        {"no pair: one segment to the last timestamp",
         {b + 0, 5, 6, b + 75},
         3000,
         {{0, 4, 0, 75}},
         3000},
        {"no timestamps at all: one segment over the window",
         {5, 6},
         2000,
         {{0, 2, 0, 1000}},
         2000},
        {"nothing sampled", {}, 3000, {}, 3000},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowSplit split = splitWindow(c.tokens, b, c.windowFrames);
        // The count is asserted first because the loop indexes both lists.
        ASSERT_EQ(split.slices.size(), c.slices.size());
        for (size_t i = 0; i < c.slices.size(); ++i) {
            const auto [begin, end, start, stop] = c.slices[i];
            EXPECT_EQ(split.slices[i].begin, begin);
            EXPECT_EQ(split.slices[i].end, end);
            EXPECT_EQ(split.slices[i].startIndex, start);
            EXPECT_EQ(split.slices[i].endIndex, stop);
        }
        EXPECT_EQ(split.advanceFrames, c.advance);
    }
}

}  // namespace
}  // namespace quorix::whisper
