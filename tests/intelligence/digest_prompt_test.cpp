/*
 * Checks what goes into a digest request and what is read back from the reply: system and user
 * prompts, the tool schema, bare tool arguments, and complete bodies in the Claude, OpenAI and
 * Gemini formats. Prompt tests compare whole texts, with golden files or with strings written in
 * place, so one changed space or line break is a failure. Shared helpers fix the locale, time zone
 * and meeting data. The parsing tests walk tables of cases and name the failing one in the output.
 */
#include "intelligence/digest_prompt.h"
#include "intelligence/provider_tool.h"

#include "intelligence_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using test::golden;

// Fixed locale and zone, so the dates in the expected texts do not depend on the machine that runs
// the tests.
const PromptDateFormat usUtc(QStringLiteral("en_US"), QByteArrayLiteral("UTC"));

// The time defaults to midnight, so a one-day range can be written as utc(2025, 3, 14) to
// utc(2025, 3, 15).
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// The first meeting fills every field set here; the second leaves attendees and decisions empty,
// so one prompt covers both shapes. A change to this data or its order has to be matched in
// digest_user_prompt.txt.
QList<MeetingSnapshot> twoMeetings() {
    MeetingSnapshot planning;
    planning.title = QStringLiteral("Quarterly Planning");
    planning.startTime = utc(2025, 3, 14, 15, 4);
    planning.attendees = {QStringLiteral("Ana Lima"), QStringLiteral("Bo Chen")};
    planning.summary = QStringLiteral("The team agreed the Q2 roadmap.");
    planning.decisions = {QStringLiteral("Ship the importer first.")};
    // Covers an owner with the flag off, an owner with it on, and no owner. The second meeting's
    // only item has the flag on.
    planning.actionItems = {{QStringLiteral("Send the deck"), QStringLiteral("Bo Chen"), false},
                            {QStringLiteral("Update the wiki"), QStringLiteral("Ana Lima"), true},
                            {QStringLiteral("Book the review room"), std::nullopt, false}};
    MeetingSnapshot standup;
    standup.title = QStringLiteral("Standup");
    standup.startTime = utc(2025, 3, 14, 17, 30);
    standup.summary = QStringLiteral("Short sync.");
    standup.actionItems = {{QStringLiteral("Done already"), std::nullopt, true}};
    return {planning, standup};
}

TEST(DigestSystemPrompt, FixedInstructionsStandAloneWithoutContext) {
    // An empty folder means there is no preference file to read, so only the fixed text may come
    // back.
    QTemporaryDir folder;
    EXPECT_EQ(digestSystemPrompt(folder.path()), golden("digest_system_prompt.txt"));
    // Counts UTF-8 bytes, not QString units, so a dash outside ASCII adds three. The number is
    // kept apart from the golden file: replacing that file alone cannot hide a change in the
    // prompt's length.
    EXPECT_EQ(digestBasePrompt().toUtf8().size(), 631);
}

TEST(DigestSystemPrompt, ContextGoesInFrontBehindTheSeparator) {
    QTemporaryDir folder;
    QFile preferences(QDir(folder.path()).filePath("preferences.md"));
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
    preferences.write("Bullets only.");
    // Closing flushes the buffered bytes; digestSystemPrompt is given only the folder path and has
    // to find the text on disk.
    preferences.close();
    // The file's text gets a heading above it and a rule below it, and the fixed instructions must
    // follow unchanged, hence the same golden file as in the test above.
    EXPECT_EQ(digestSystemPrompt(folder.path()),
              QStringLiteral("# Summary & digest preferences\n\nBullets only.\n\n---\n\n") + golden("digest_system_prompt.txt"));
}

TEST(DigestUserPrompt, RendersTheRangeAndEachMeeting) {
    EXPECT_EQ(buildDigestPrompt(QStringLiteral("day"), utc(2025, 3, 14), utc(2025, 3, 15), QStringLiteral("Ana Lima"),
                                twoMeetings(), usUtc),
              golden("digest_user_prompt.txt"));
}

TEST(DigestUserPrompt, WithoutAUserNameTheEmptyLineFollowsTheCount) {
    // An absent name and a present but empty one must give the same prompt, with no line for the
    // user.
    for (const std::optional<QString>& name : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const QString prompt =
            buildDigestPrompt(QStringLiteral("week"), utc(2025, 3, 10), utc(2025, 3, 17), name, {}, usUtc);
        // The range end is printed as passed in, not moved back a day: a week from Mar 10 reads
        // "Mar 17", the first day after it. The kind "week" is capitalized in the heading, and
        // with no meetings the text stops after the empty line.
        EXPECT_EQ(prompt, QStringLiteral("# Week digest\nRange: Mar 10, 2025 — Mar 17, 2025\nMeetings: 0\n\n"));
    }
}

TEST(DigestTool, SchemaAndDescription) {
    const nlohmann::json expected = nlohmann::json::parse(R"({
      "type": "object",
      "required": ["summary", "themes", "decisions", "openActionItems", "peopleSummary"],
      "properties": {
        "summary": {"type": "string", "description": "A 2-4 sentence narrative summarizing the period."},
        "themes": {"type": "array", "items": {"type": "string"}, "description": "Recurring topics across meetings."},
        "decisions": {"type": "array", "items": {"type": "string"}, "description": "Key decisions made during the period."},
        "openActionItems": {"type": "array", "items": {"type": "string"},
          "description": "Outstanding commitments, one per string. Prefix each with the owner's name and ' — ' (e.g. 'Tovan — send the data-room invite'). For items the user owns, write in the second person with NO name (e.g. 'Send your Zoom link and 1-on-1 template to Tovan'). Never wrap names in square brackets."},
        "peopleSummary": {"type": "string", "description": "One short paragraph summarizing who appeared and how often."}}})");
    // Passing through text brings both sides to the same JSON type. The order of object members
    // then makes no difference, but the order inside arrays such as "required" still does.
    EXPECT_EQ(nlohmann::json::parse(digestToolSchema().dump()), expected);
    EXPECT_EQ(digestTool().description,
              QStringLiteral("Produce a structured digest with themes, decisions, open action items, and a people summary."));
}

// Reading arguments has no error result: a member that is absent or of the wrong type becomes
// empty and leaves the others alone. A list is taken whole or not at all, so ["a", 1] gives no
// decisions rather than just "a", while the themes beside it are still read.
TEST(DigestArguments, MissingOrMistypedMembersGiveEmptyValues) {
    struct Case {
        const char* name;
        const char* arguments;
        DigestResult expected;
    };
    const Case cases[] = {
        {"all five", R"({"summary": "S", "themes": ["t"], "decisions": ["d"], "openActionItems": ["o"], "peopleSummary": "P"})",
         {QStringLiteral("S"), {"t"}, {"d"}, {"o"}, QStringLiteral("P")}},
        {"no themes", R"({"summary": "S"})", {QStringLiteral("S"), {}, {}, {}, QString()}},
        {"summary as a number", R"({"summary": 3, "peopleSummary": "P"})", {QString(), {}, {}, {}, QStringLiteral("P")}},
        {"a list with a number", R"({"decisions": ["a", 1], "themes": ["x"]})", {QString(), {"x"}, {}, {}, QString()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDigestArguments(Json::parse(c.arguments)), c.expected) << c.name;
    }
}

// A digest has no fallback to plain text: a reply without a usable call is an error. Claude's
// block must be named finalize_digest, whereas the OpenAI and Gemini formats accept any function
// name. Grok is read in the OpenAI format. A call may come after text, as the first Claude case
// and the first Gemini case show.
TEST(DigestReply, EveryFormatRequiresTheToolCall) {
    struct Case {
        const char* name;
        LlmProvider provider;
        const char* body;
        const char* error;  // nullptr: parses to summary "S"
    };
    const Case cases[] = {
        {"claude tool", LlmProvider::claude,
         R"({"content": [{"type": "text", "text": "hi"}, {"type": "tool_use", "name": "finalize_digest", "input": {"summary": "S"}}]})",
         nullptr},
        {"claude other tool", LlmProvider::claude,
         R"({"content": [{"type": "tool_use", "name": "finalize_summary", "input": {"summary": "S"}}]})",
         "Failed to parse summary: Claude did not return a finalize_digest tool call"},
        {"claude no content", LlmProvider::claude, R"({"content": "x"})", "Failed to parse summary: No content in Claude response"},
        {"openai any function name", LlmProvider::grok,
         R"({"choices": [{"message": {"tool_calls": [{"function": {"name": "other", "arguments": "{\"summary\": \"S\"}"}}]}}]})",
         nullptr},
        {"openai empty tool calls", LlmProvider::openai, R"({"choices": [{"message": {"tool_calls": []}}]})",
         "Failed to parse summary: Could not parse OpenAI tool call response"},
        {"gemini call after text", LlmProvider::gemini,
         R"({"candidates": [{"content": {"parts": [{"text": "x"}, {"functionCall": {"name": "z", "args": {"summary": "S"}}}]}}]})",
         nullptr},
        {"gemini text only", LlmProvider::gemini, R"({"candidates": [{"content": {"parts": [{"text": "x"}]}}]})",
         "Failed to parse summary: Gemini did not return a function call"},
        {"gemini no candidates", LlmProvider::gemini, R"({"candidates": []})",
         "Failed to parse summary: Could not parse Gemini response"},
    };
    for (const Case& c : cases) {
        const auto result = parseDigestReply(c.provider, QByteArray(c.body));
        if (c.error == nullptr) {
            // This has to be fatal, since the next line reads through result. The streamed message
            // is evaluated only on failure, so error() is not called on a result that holds a
            // value. A failure here also ends the loop, leaving later cases unrun.
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().localizedDescription().toStdString();
            EXPECT_EQ(result->summary, QStringLiteral("S")) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().localizedDescription(), QString::fromUtf8(c.error)) << c.name;
        }
    }
}

}  // namespace
}  // namespace quorix
