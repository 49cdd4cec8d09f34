/*
 * Tests text encoding and decoding with real vocabularies, the placement of special tokens, and
 * the repair of broken UTF-8. The parameterised tests take their strings from the shared headers
 * through readSharedHeader and are skipped when a header is absent. The layout test runs without a
 * file, because the special ids follow from the vocabulary size alone.
 */
#include "engine/whisper/whisper_tokenizer.h"

#include "support/components.h"
#include "test_model_file.h"

#include <gtest/gtest.h>

namespace quorix::whisper {
namespace {

// An empty result means the file is absent and makes the callers skip; a file that exists but is
// too short to parse throws instead.
std::vector<std::string> vocabularyOf(const std::string& file) {
    const std::string path = quorix::test::sharedModelPath(file);
    if (path.empty()) return {};
    return test::readSharedHeader(path).vocabulary;
}

// The parameter pairs a header file with the vocabulary size passed to the tokenizer.
class TokenizerTest : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(TokenizerTest, RoundTripsTextInManyScripts) {
    const auto vocabulary = vocabularyOf(GetParam().first);
    if (vocabulary.empty()) GTEST_SKIP() << "shared model header " << GetParam().first << " is absent";
    const WhisperTokenizer tokenizer(vocabulary, GetParam().second);
    const char* texts[] = {
        " Kubernetes, Postgres",
        "Grüße aus Köln – naïve café, 10:30 Uhr!",
        " 東京で会議があります。",
        "Ελληνικά και русский текст",
        "emoji 🎉🚀 and U+FFFD \xef\xbf\xbd too",
        "don't we'll I'M  two  spaces\n\nnew lines\t tab   ",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::vector<int> tokens = tokenizer.encode(text);
        // Ordinary text must never yield a special token, so each id stays below the first special
        // one.
        for (int t : tokens) {
            EXPECT_GE(t, 0);
            EXPECT_LT(t, tokenizer.specialTokenBegin());
        }
        // The comparison is byte for byte, including leading spaces, runs of blanks and line
        // breaks.
        EXPECT_EQ(tokenizer.decode(tokens), text);
    }
}

TEST_P(TokenizerTest, MergesCommonWordsIntoSingleTokens) {
    const auto vocabulary = vocabularyOf(GetParam().first);
    if (vocabulary.empty()) GTEST_SKIP() << "shared model header " << GetParam().first << " is absent";
    const WhisperTokenizer tokenizer(vocabulary, GetParam().second);
    for (const char* word : {" the", " hello", ",", " meeting"}) {
        SCOPED_TRACE(word);
        const std::vector<int> tokens = tokenizer.encode(word);
        // Stops the test on a mismatch, as the next line reads tokens[0]. The leading space of a
        // word belongs to its token.
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(vocabulary[static_cast<size_t>(tokens[0])], word);
    }
    // Pieces split before merging: a word and its punctuation never share a token.
    EXPECT_EQ(tokenizer.encode(" hello,").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Vocabularies, TokenizerTest,
                         ::testing::Values(std::make_pair("whisper-vocab-en.ggml.bin", 51864),
                                           std::make_pair("whisper-vocab-multilingual.ggml.bin", 51865)));

// Expected ids for one vocabulary size.
struct Layout {
    int nVocab;
    int eot, sot, translate, transcribe, sotPrev, noSpeech, noTimestamps, timestampBegin;
    bool hasGerman, hasCantonese;
};

TEST(TokenizerLayoutTest, PlacesSpecialTokensByVocabularySize) {
    // The second layout starts its special tokens one id later than the first. The third keeps eot
    // and sot but moves everything from translate on by one more, which makes room for the added
    // language.
    const Layout layouts[] = {
        {51864, 50256, 50257, 50357, 50358, 50360, 50361, 50362, 50363, false, false},
        {51865, 50257, 50258, 50358, 50359, 50361, 50362, 50363, 50364, true, false},
        {51866, 50257, 50258, 50359, 50360, 50362, 50363, 50364, 50365, true, true},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.nVocab);
        const WhisperTokenizer t({}, l.nVocab);
        EXPECT_EQ(t.specialTokenBegin(), l.eot);
        EXPECT_EQ(t.endOfText(), l.eot);
        EXPECT_EQ(t.startOfTranscript(), l.sot);
        EXPECT_EQ(t.translate(), l.translate);
        EXPECT_EQ(t.transcribe(), l.transcribe);
        EXPECT_EQ(t.startOfPrevious(), l.sotPrev);
        EXPECT_EQ(t.noSpeech(), l.noSpeech);
        EXPECT_EQ(t.noTimestamps(), l.noTimestamps);
        EXPECT_EQ(t.timestampBegin(), l.timestampBegin);
        // Timestamps run from 0.00 to 30.00 in steps of 0.02, which is 1501 tokens, and the last
        // one ends the vocabulary: 50363 + 1500 = 51863 for size 51864.
        EXPECT_EQ(t.timestampBegin() + 1500, l.nVocab - 1);
        // The smallest layout has no token for English either, so hasGerman serves for both
        // languages.
        EXPECT_EQ(t.languageToken("en").has_value(), l.hasGerman);
        EXPECT_EQ(t.languageToken("de").has_value(), l.hasGerman);
        EXPECT_EQ(t.languageToken("yue").has_value(), l.hasCantonese);
        if (l.hasGerman) {
            EXPECT_EQ(*t.languageToken("en"), l.sot + 1);
            EXPECT_EQ(*t.languageToken("de"), l.sot + 3);
            EXPECT_EQ(t.tokenText(l.sot + 3), "<|de|>");
        }
        EXPECT_EQ(t.tokenText(l.timestampBegin), "<|0.00|>");
        // 62 steps of 0.02 seconds.
        EXPECT_EQ(t.tokenText(l.timestampBegin + 62), "<|1.24|>");
        EXPECT_EQ(t.tokenText(l.nVocab - 1), "<|30.00|>");
        EXPECT_EQ(t.tokenText(l.eot), "<|endoftext|>");
        // Special tokens never reach decoded text.
        const int ids[] = {l.sot, l.timestampBegin, l.eot};
        EXPECT_EQ(t.decode(ids), "");
    }
}

TEST(SanitizeUtf8Test, ReplacesBrokenSequences) {
    EXPECT_EQ(sanitizeUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
    // The first two bytes of a three-byte character are replaced by a single U+FFFD, not by one
    // for each byte.
    EXPECT_EQ(sanitizeUtf8("cut \xe6\x9d"), "cut \xef\xbf\xbd");
    // The literal is split because a hex escape would otherwise take the letter a as another
    // digit.
    EXPECT_EQ(sanitizeUtf8("\xff" "a"), "\xef\xbf\xbd" "a");
}

}  // namespace
}  // namespace quorix::whisper
