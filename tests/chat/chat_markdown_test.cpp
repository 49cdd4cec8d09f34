// Splitting replies into blocks and reading inline Markdown, as tables of inputs.
#include "chat/chat_markdown.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

// Feeds tables of replies to chatBlocks and parseInlineMarkdown and compares what comes back,
// piece by piece, with the expected blocks or runs. A row holds a name, an input and the expected
// result, and the generator at the end of each table turns the name into the test's suffix.
// Expected inline runs are written in a shorthand that make() expands before the comparison. Two
// tests stand outside the tables: one bounds the reading time of very long replies, the other
// carries parsed runs on through inlineRichText and checks the HTML.
struct BlockCase {
    const char* name;
    QString reply;
    std::vector<ChatBlock> expected;
};

class ChatBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ChatBlocks, SplitIntoParagraphsAndBullets) {
    const std::vector<ChatBlock> blocks = chatBlocks(GetParam().reply);
    // The sizes must match before the loop starts, because it indexes the expected blocks by the
    // position in the actual ones. With an EXPECT here, one block too many would read past the end
    // of the expected vector.
    ASSERT_EQ(blocks.size(), GetParam().expected.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].text, GetParam().expected[i].text) << i;
        EXPECT_EQ(blocks[i].isBullet, GetParam().expected[i].isBullet) << i;
    }
}

// These two fill ChatBlock by position, text first and the bullet flag second, so they depend on
// the order of its members.
ChatBlock para(const char* text) { return {QString::fromUtf8(text), false}; }
ChatBlock bullet(const char* text) { return {QString::fromUtf8(text), true}; }

// The marker is a hyphen and exactly one space: "-  spaced" keeps its second space and gives "
// spaced", while "-word" and "-" remain paragraphs. The \r and the \n of a CRLF each end a line,
// so "a\r\nb" has an empty line in the middle and splits in two. U+2028 becomes a plain line
// break, and two U+2029 in a row act as a blank line. Names must be unique and made of letters,
// digits or underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatBlocks,
    ::testing::Values(
        BlockCase{"paragraphBulletsParagraph", "Intro\n- one\n- two\n\nOutro", {para("Intro"), bullet("one"), bullet("two"), para("Outro")}},
        BlockCase{"linesJoinInOneParagraph", "first\nsecond", {para("first\nsecond")}},
        BlockCase{"blankLineSplits", "first\n\nsecond", {para("first"), para("second")}},
        BlockCase{"spacesOnlyLineSplits", "first\n  \t \nsecond", {para("first"), para("second")}},
        BlockCase{"onlyBlankLines", "\n\n  \n", {}},
        BlockCase{"empty", "", {}},
        BlockCase{"twoSpacesAfterHyphen", "-  spaced", {bullet(" spaced")}},
        BlockCase{"hyphenWithoutSpace", "-word", {para("-word")}},
        BlockCase{"loneHyphen", "-", {para("-")}},
        BlockCase{"indentedBullet", "   - nested", {bullet("nested")}},
        BlockCase{"otherMarkersStayText", "* star\n1. one\n• dot\n# Heading", {para("* star\n1. one\n• dot\n# Heading")}},
        BlockCase{"crlfMakesEmptyLines", "a\r\nb\r\nc", {para("a"), para("b"), para("c")}},
        BlockCase{"unicodeSeparators", QStringLiteral("a\u2028b\u2029\u2029c"), {para("a\nb"), para("c")}},
        BlockCase{"trimmedEnds", "  padded line  ", {para("padded line")}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RunSpec {
    const char* text;
    const char* style;  // letters: b strong, i emphasis, c code, s strike; "l" + link follows
    const char* link = nullptr;
};

struct InlineCase {
    const char* name;
    QString input;
    std::vector<RunSpec> expected;
};

// Only b, i, c and s are looked up in the style, in any order and combination, so "bi" gives a run
// that is both strong and emphasised and "" gives plain text.
InlineRun make(const RunSpec& spec) {
    InlineRun run{QString::fromUtf8(spec.text)};
    const QByteArray style(spec.style);
    run.strong = style.contains('b');
    run.emphasis = style.contains('i');
    run.code = style.contains('c');
    run.strikethrough = style.contains('s');
    // A null pointer leaves the link as an empty QUrl. The comparison covers the link of every
    // run, so a row without an address also demands that the parser attached none.
    if (spec.link) run.link = QUrl(QString::fromUtf8(spec.link));
    return run;
}

class InlineMarkdown : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineMarkdown, ReadsOurSmallSyntaxOnly) {
    const std::vector<InlineRun> runs = parseInlineMarkdown(GetParam().input);
    std::vector<InlineRun> expected;
    for (const RunSpec& spec : GetParam().expected) expected.push_back(make(spec));
    // The lambda runs only when the sizes differ. It prints the actual runs in brackets, such as
    // "[a ][bold][ b]", which shows where the text was cut.
    ASSERT_EQ(runs.size(), expected.size()) << [&] {
        std::string all;
        for (const auto& run : runs) all += "[" + run.text.toStdString() + "]";
        return all;
    }();
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].text, expected[i].text) << i;
        EXPECT_EQ(runs[i].strong, expected[i].strong) << i;
        EXPECT_EQ(runs[i].emphasis, expected[i].emphasis) << i;
        EXPECT_EQ(runs[i].code, expected[i].code) << i;
        EXPECT_EQ(runs[i].strikethrough, expected[i].strikethrough) << i;
        EXPECT_EQ(runs[i].link, expected[i].link) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InlineMarkdown,
    ::testing::Values(
        InlineCase{"plain", "just text", {{"just text", ""}}},
        InlineCase{"strong", "a **bold** b", {{"a ", ""}, {"bold", "b"}, {" b", ""}}},
        InlineCase{"strongUnderscore", "__bold__", {{"bold", "b"}}},
        InlineCase{"emphasis", "*it* and _it_", {{"it", "i"}, {" and ", ""}, {"it", "i"}}},
        InlineCase{"strongEmphasis", "***both***", {{"both", "bi"}}},
        InlineCase{"nested", "**a *b* c**", {{"a ", "b"}, {"b", "bi"}, {" c", "b"}}},
        InlineCase{"toolNamesStayText", "call read_soul then write_soul", {{"call read_soul then write_soul", ""}}},
        InlineCase{"unmatched", "2 * 3 = 6 and **open", {{"2 * 3 = 6 and **open", ""}}},
        InlineCase{"spacedStarsAreText", "a * b * c", {{"a * b * c", ""}}},
        InlineCase{"code", "run `ls **x**` now", {{"run ", ""}, {"ls **x**", "c"}, {" now", ""}}},
        InlineCase{"doubleTickCode", "``a`b``", {{"a`b", "c"}}},
        InlineCase{"unclosedTick", "`open", {{"`open", ""}}},
        InlineCase{"strike", "~~gone~~ ~one~", {{"gone", "s"}, {" ~one~", ""}}},
        InlineCase{"escapes", "\\*not em\\* \\`x\\`", {{"*not em* `x`", ""}}},
        InlineCase{"httpsLink", "see [the docs](https://example.com/a?b=1)",
                   {{"see ", ""}, {"the docs", "", "https://example.com/a?b=1"}}},
        InlineCase{"httpLink", "[site](http://example.com)", {{"site", "", "http://example.com"}}},
        InlineCase{"styledLinkText", "[**big**](https://example.com)", {{"big", "b", "https://example.com"}}},
        InlineCase{"javascriptLinkIsText", "[click](javascript:alert(1))", {{"click", ""}}},
        InlineCase{"fileLinkIsText", "[notes](file:///etc/passwd)", {{"notes", ""}}},
        InlineCase{"mailtoIsText", "[mail](mailto:a@b.c)", {{"mail", ""}}},
        InlineCase{"schemelessIsText", "[rel](/settings)", {{"rel", ""}}},
        InlineCase{"autolink", "<https://example.com/x>", {{"https://example.com/x", "", "https://example.com/x"}}},
        InlineCase{"autolinkOtherScheme", "<javascript:alert(1)>", {{"javascript:alert(1)", ""}}},
        InlineCase{"imageShowsAltTextOnly", "![logo](https://evil.example/track.png)", {{"logo", ""}}},
        InlineCase{"htmlStaysText", "<img src=x onerror=alert(1)> <b>hi</b>", {{"<img src=x onerror=alert(1)> <b>hi</b>", ""}}},
        InlineCase{"headingStaysText", "# Title", {{"# Title", ""}}},
        InlineCase{"bracketsWithoutLink", "[just brackets] (x)", {{"[just brackets] (x)", ""}}},
        InlineCase{"lineBreaksKept", "one\n**two**", {{"one\n", ""}, {"two", "b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InlineMarkdownLength, ReadsHostileRepliesInOnePass) {
    // Each reply is 200,000 characters of a piece that makes a naive reader look far ahead from
    // every position (or look back over everything for every closer). Read with such looks this
    // took minutes; the bound only tells a finished read from a hung one (bench/chat measures).
    struct Case {
        const char* name;
        QString firstHalf;   // repeated over the first 100,000 characters
        QString secondHalf;  // repeated over the next 100,000
        QString end;
    };
    // Where both halves are the same, one piece fills the whole reply. Where they differ, the
    // first half holds only openers and the second only closers: "_a " then "a* " never match,
    // while "*a " then "b* " nest tens of thousands deep.
    const std::vector<Case> cases = {
        {"unclosed link addresses", QStringLiteral("[a]("), QStringLiteral("[a]("), {}},
        {"unclosed brackets", QStringLiteral("["), QStringLiteral("["), {}},
        {"angle addresses closed only at the end", QStringLiteral("[a](<"), QStringLiteral("[a](<"), QStringLiteral(">")},
        {"titles closed only at the end", QStringLiteral("[a](x ("), QStringLiteral("[a](x ("), QStringLiteral(")")},
        {"unclosed autolinks", QStringLiteral("<ab:"), QStringLiteral("<ab:"), {}},
        {"closers of another kind", QStringLiteral("_a "), QStringLiteral("a* "), {}},
        {"nested emphasis", QStringLiteral("*a "), QStringLiteral("b* "), {}},
        {"backtick runs", QStringLiteral("a``"), QStringLiteral("a``"), QStringLiteral("`")},
    };
    // Whole pieces are added until the limit is reached, so a reply can run slightly over: the
    // three characters of "_a " stop at 100,002 and the second half at 200,001.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString reply;
        while (reply.size() < 100'000) reply += c.firstHalf;
        while (reply.size() < 200'000) reply += c.secondHalf;
        // The end comes once, after both halves, so a search for the closing character from an
        // early opener has to cross nearly the whole reply. For the backtick row it makes the last
        // run three ticks long while the others have two.
        reply += c.end;
        QElapsedTimer timer;
        timer.start();
        const std::vector<InlineRun> runs = parseInlineMarkdown(reply);
        // The limit is in milliseconds and is checked after the parser returns, so a slow read is
        // reported only once it has finished.
        EXPECT_LT(timer.elapsed(), 20'000) << "not finished within 20 s";
        EXPECT_FALSE(runs.empty());
    }
}

TEST(InlineRichText, EscapesTextAndLinksOnlySafeAddresses) {
    // One input carries raw HTML, an ampersand, an allowed link with quotes in its address, a
    // refused link and a line break, so each check below looks at a different part of the same
    // output.
    const QString html = inlineRichText(
        parseInlineMarkdown(QStringLiteral("<img src=x> & [ok](https://example.com/?a=1&b=\"2\") [bad](javascript:x)\nend")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=x&gt; &amp; ")));
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 1);
    // The address is encoded twice for two reasons: quotes become %22 as part of the URL, and &
    // becomes &amp; because it stands in an HTML attribute. A bare quote would end the href early.
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"https://example.com/?a=1&amp;b=%222%22\">ok</a>")));
    // The refused address must be gone altogether, not merely shown as text beside its label.
    EXPECT_FALSE(html.contains(QStringLiteral("javascript")));
    EXPECT_TRUE(html.contains(QStringLiteral("<br>end")));
}

}  // namespace
}  // namespace quorix::test
