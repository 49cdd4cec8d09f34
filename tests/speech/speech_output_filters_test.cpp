#include "speech/speech_output_filters.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

struct RepetitionCase {
    const char* text;
    bool expected;
};

TEST(DegenerateRepetition, Table) {
    const RepetitionCase cases[] = {
        {"go go go go go", false},                         // five words: too few to judge
        {"thank you thank you thank you", true},           // six words, two values
        {"Thank you THANK you thank YOU", true},           // case does not make a new value
        {"one two three one two three", false},            // three values
        {"thank you thank you thank you thank you thank you thank you", true},
        {"", false},
        {"la... la! la? la, la; la", true},                 // punctuation separates words
        {"Okay, so the plan for today is simple.", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isDegenerateRepetition(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

struct FillerCase {
    const char* text;
    double duration;
    bool expected;
};

TEST(FillerSegment, Table) {
    const FillerCase cases[] = {
        {"[Music]", 2.0, true},
        {"(laughs)", 2.0, true},
        {"*sigh*", 2.0, true},
        {"...", 1.0, true},                       // no letter or digit
        {"", 0.0, true},
        {"<|startoftranscript|><|en|>", 1.0, true},  // only special tokens
        {"Okay.", 20.0, true},                    // one word over 15 s
        {"Okay.", 14.9, false},
        {"Okay.", 15.0, true},
        {"one two three four", 15.0, true},
        {"one two three four five", 15.0, false},
        {"this is a plain sentence here", 20.0, false},
        {"[Music] and then we talked", 3.0, false},  // bracket only at the start
        {"<|0.00|>[BLANK_AUDIO]<|2.00|>", 2.0, true}, // tokens removed before the bracket test
        {"Größe 42", 1.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isFillerSegment(QString::fromUtf8(c.text), c.duration), c.expected)
            << c.text << " over " << c.duration << " s";
    }
}

TEST(StripSpecialTokens, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"<|0.00|> Hello there.<|1.20|>", "Hello there."},
        {"<|startoftranscript|>  text \n", "text"},
        {"a <| b", "a <| b"},                   // never closed: kept
        {"<|a|b|>", "<|a|b|>"},                 // a bar inside is not a token
        {"no tokens", "no tokens"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(stripSpecialTokens(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
    }
}

}  // namespace
}  // namespace quorix
