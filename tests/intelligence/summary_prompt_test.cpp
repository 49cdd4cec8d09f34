/*
 * Covers both directions of a summary: the prompts and tool schema that go out, and the parsing of
 * the arguments or plain text that come back. Prompt text is compared with golden files, using
 * planningMeeting() as the base input that cases alter one field at a time. The parser tests check
 * the default for malformed members, then the limits on entries and characters and the log line
 * that reports a cut. The last test covers replies that arrive as text instead of tool arguments.
 */
#include "intelligence/summary_prompt.h"
#include "intelligence/provider_tool.h"

#include "intelligence/tool_arguments.h"
#include "intelligence_test_support.h"
#include "support/message_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace quorix {
namespace {

using test::golden;

// A fixed locale and time zone keep the golden text the same on machines with other regional
// settings.
const PromptDateFormat usUtc(QStringLiteral("en_US"), QByteArrayLiteral("UTC"));

QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// ASSERT_TRUE returns from this helper, not from the calling test, so the test runs on after a
// failed open. The file is flushed and closed when it goes out of scope, before the prompt reads
// it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Has a value for each optional part of the prompt, so a case can remove or change one part and
// look for its effect. The description has blank space round it, so the golden file also fixes how
// that is rendered.
SummaryInput planningMeeting() {
    SummaryInput input;
    input.title = QStringLiteral("Quarterly Planning");
    input.startTime = utc(2025, 3, 14, 15, 4);
    input.endTime = utc(2025, 3, 14, 16, 3, 59);  // 3599 s: 59 whole minutes
    input.attendeeNames = {QStringLiteral("Ana Lima"), QStringLiteral("Bo Chen")};
    input.calendarEventDescription = QStringLiteral("  \n Review the Q2 roadmap\n\n");
    input.userName = QStringLiteral("Ana Lima");
    input.lines = {{QStringLiteral("Ana Lima"), utc(2025, 3, 14, 15, 4, 10), QStringLiteral("Let's start with the roadmap.")},
                   {QStringLiteral("Speaker 2"), utc(2025, 3, 14, 15, 5, 30), QStringLiteral("I'll send the deck by Friday.")}};
    return input;
}

// A context file holding only whitespace counts the same as no file: the result equals the base
// prompt, with no separator left over. The folder has no preferences.md, so a missing file is
// covered too.
TEST(SummarySystemPrompt, BlankContextFilesLeaveTheFixedInstructionsAlone) {
    QTemporaryDir folder;
    writeFile(QDir(folder.path()).filePath("soul.md"), " \n\t\n");
    EXPECT_EQ(summarySystemPrompt(folder.path()), golden("summary_system_prompt.txt"));
    EXPECT_EQ(summaryBasePrompt(), golden("summary_system_prompt.txt"));
}

TEST(SummarySystemPrompt, ContextFilesComeFirstBehindTheSeparator) {
    QTemporaryDir folder;
    writeFile(QDir(folder.path()).filePath("soul.md"), "I lead the data team.\n");
    writeFile(QDir(folder.path()).filePath("preferences.md"), "Keep it short.");
    EXPECT_EQ(summarySystemPrompt(folder.path()), golden("summary_system_prompt_with_context.txt"));
}

TEST(SummaryUserPrompt, RendersTheMeetingAndEveryStatement) {
    EXPECT_EQ(buildSummaryPrompt(planningMeeting(), usUtc), golden("summary_user_prompt.txt"));
}

TEST(SummaryUserPrompt, OptionalBlocksAppearOnlyWithTheirValues) {
    struct Case {
        const char* name;
        std::function<void(SummaryInput&)> change;
        const char* absent;
        const char* present;
    };
    // Durations are whole minutes cut towards zero: 119 s gives 1, and -119 s gives -1, not -2. A
    // blank description and an empty user name drop their blocks just as an unset value does,
    // while a name with spaces round it is printed untrimmed.
    const Case cases[] = {
        {"open meeting", [](SummaryInput& in) { in.endTime.reset(); }, "Duration: ", nullptr},
        {"negative span", [](SummaryInput& in) { in.endTime = in.startTime.addSecs(-119); }, nullptr, "Duration: -1 minutes\n"},
        {"119 seconds", [](SummaryInput& in) { in.endTime = in.startTime.addSecs(119); }, nullptr, "Duration: 1 minutes\n"},
        {"no attendees", [](SummaryInput& in) { in.attendeeNames.clear(); }, "Expected attendees: ", nullptr},
        {"blank description", [](SummaryInput& in) { in.calendarEventDescription = QStringLiteral(" \n\t\n "); },
         "# Calendar event description", nullptr},
        {"no description", [](SummaryInput& in) { in.calendarEventDescription.reset(); }, "# Calendar event description",
         nullptr},
        {"empty user name", [](SummaryInput& in) { in.userName = QString(); }, "Note: the user of this app", nullptr},
        {"no user name", [](SummaryInput& in) { in.userName.reset(); }, "Note: the user of this app", nullptr},
        {"user name kept as given", [](SummaryInput& in) { in.userName = QStringLiteral(" ana "); }, nullptr,
         "Note: the user of this app is  ana . Write"},
    };
    for (const Case& c : cases) {
        SummaryInput input = planningMeeting();
        c.change(input);
        const QString prompt = buildSummaryPrompt(input, usUtc);
        if (c.absent) {
            EXPECT_FALSE(prompt.contains(QLatin1String(c.absent))) << c.name;
        }
        if (c.present) {
            EXPECT_TRUE(prompt.contains(QString::fromUtf8(c.present))) << c.name;
        }
        // The transcript has to remain the last block whichever optional block is dropped, so its
        // final statement ends the prompt.
        EXPECT_TRUE(prompt.endsWith(QStringLiteral("Speaker 2: I'll send the deck by Friday.\n"))) << c.name;
    }
}

TEST(SummaryUserPrompt, AMeetingWithoutStatementsEndsAfterTheTranscriptHeading) {
    SummaryInput input = planningMeeting();
    input.lines.clear();
    // With no statements the heading and its blank line still appear, and the text stops there.
    EXPECT_TRUE(buildSummaryPrompt(input, usUtc).endsWith(QStringLiteral("\n# Transcript\n\n")));
}

TEST(SummaryTool, SchemaMatchesTheArgumentsTheParserReads) {
    // "dueDate" is left out of "required", which agrees with the parser: an item without it gets
    // no date. "assignee" is required here, though the parser still has a fallback for a reply
    // that omits it.
    const nlohmann::json expected = nlohmann::json::parse(R"({
      "type": "object",
      "required": ["summary", "keyDecisions", "actionItems", "followUpTopics"],
      "properties": {
        "summary": {"type": "string", "description": "A concise 2-4 sentence summary of the meeting."},
        "keyDecisions": {"type": "array", "items": {"type": "string"},
                         "description": "Key decisions made during the meeting. Each as one clear sentence."},
        "actionItems": {"type": "array", "description": "Action items with the person who committed to them.",
          "items": {"type": "object", "required": ["task", "assignee"],
            "properties": {
              "task": {"type": "string", "description": "What needs to be done."},
              "assignee": {"type": "string", "description": "Name of the person who committed to this."},
              "dueDate": {"type": "string", "description": "Due date if mentioned, ISO 8601 format. Null if not mentioned."}}}},
        "followUpTopics": {"type": "array", "items": {"type": "string"},
                           "description": "Topics that need follow-up in future meetings."}}})");
    EXPECT_EQ(nlohmann::json::parse(summaryToolSchema().dump()), expected);
    EXPECT_EQ(summaryTool().name, QStringLiteral("finalize_summary"));
    EXPECT_EQ(summaryTool().description,
              QStringLiteral("Produce a structured meeting summary with decisions, action items, and follow-up topics."));
}

TEST(SummaryArguments, EachMemberFallsBackToItsDefault) {
    struct Case {
        const char* name;
        const char* arguments;
        SummaryResult expected;
    };
    // A due date carries no time and is read as midnight UTC.
    const QDateTime piDay(QDate(2025, 3, 14), QTime(0, 0), Qt::UTC);
    // A bad member loses its own value and the rest of the answer is kept. An absent assignee
    // becomes "Unknown" and an absent task an empty string. A due date counts only as a real
    // calendar day without a time, so "2025-02-30" and "2025-03-14T10:00:00Z" both give no date.
    // Lists are taken whole or not at all: ["a", 2] gives an empty list, not ["a"].
    const Case cases[] = {
        {"summary alone", R"({"summary": "Short sync."})", {QStringLiteral("Short sync."), {}, {}, {}}},
        {"everything",
         R"({"summary": "S", "keyDecisions": ["A", "B"], "followUpTopics": ["T"],
             "actionItems": [{"task": "Send deck", "assignee": "Bo", "dueDate": "2025-03-14"}], "extra": 1})",
         {QStringLiteral("S"), {"A", "B"}, {{QStringLiteral("Send deck"), QStringLiteral("Bo"), piDay}}, {"T"}}},
        {"task alone", R"({"actionItems": [{"task": "Call Eve"}]})",
         {QString(), {}, {{QStringLiteral("Call Eve"), QStringLiteral("Unknown"), std::nullopt}}, {}}},
        {"item without task stays", R"({"actionItems": [{"assignee": "Bo"}]})",
         {QString(), {}, {{QString(), QStringLiteral("Bo"), std::nullopt}}, {}}},
        {"due date in words", R"({"actionItems": [{"task": "X", "assignee": "Y", "dueDate": "next Friday"}]})",
         {QString(), {}, {{QStringLiteral("X"), QStringLiteral("Y"), std::nullopt}}, {}}},
        {"due date with a time", R"({"actionItems": [{"task": "X", "assignee": "Y", "dueDate": "2025-03-14T10:00:00Z"}]})",
         {QString(), {}, {{QStringLiteral("X"), QStringLiteral("Y"), std::nullopt}}, {}}},
        {"impossible day", R"({"actionItems": [{"task": "X", "assignee": "Y", "dueDate": "2025-02-30"}]})",
         {QString(), {}, {{QStringLiteral("X"), QStringLiteral("Y"), std::nullopt}}, {}}},
        {"null due date", R"({"actionItems": [{"task": "X", "assignee": "Y", "dueDate": null}]})",
         {QString(), {}, {{QStringLiteral("X"), QStringLiteral("Y"), std::nullopt}}, {}}},
        {"decisions as one string", R"({"summary": "S", "keyDecisions": "Ship it"})", {QStringLiteral("S"), {}, {}, {}}},
        {"one element of another kind empties a list", R"({"followUpTopics": ["a", 2]})", {}},
        {"an item that is not an object empties the items", R"({"actionItems": [{"task": "X"}, "Y"]})", {}},
        {"summary of another kind", R"({"summary": 42})", {}},
        {"empty summary accepted", R"({"summary": ""})", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseSummaryArguments(Json::parse(c.arguments)), c.expected) << c.name;
    }
}

// A list of `count` entries made by `entry` from their numbers 1, 2, ….
Json listOf(int count, const std::function<Json(int)>& entry) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) list.push_back(entry(i));
    return list;
}

// The text lengths feed longestEntry below: "Entry 40" has 8 characters and "Entry 500" has 9.
Json numbered(int i) { return "Entry " + std::to_string(i); }
Json task(int i) { return Json{{"task", "Task " + std::to_string(i)}, {"assignee", "Bo"}}; }
std::string repeated(char c, int count) { return std::string(static_cast<size_t>(count), c); }

TEST(SummaryArguments, AnAnswerIsKeptWithinTheBoundsOfARealMeeting) {
    struct Case {
        const char* name;
        Json arguments;
        // The counts are those left after parsing. longestEntry is the longest text among
        // decisions, topics and tasks, in the UTF-16 units that QString::size() counts.
        qsizetype summaryLength, decisions, topics, items, longestEntry;
        const char* logged;  // what the one line names; nullptr: nothing was cut, no line
    };
    // The limits are 500 entries in a list, 2000 characters in an entry and 100000 in the summary.
    // Of 501 decisions 500 remain, the last being "Entry 500" with 9 characters. Entries of 2001
    // and 9000 characters both end at 2000 and are logged together as one message with a count.
    const Case cases[] = {
        {"tens of decisions stay whole", Json{{"keyDecisions", listOf(40, numbered)}}, 0, 40, 0, 0, 8, nullptr},
        {"as many entries as the bound", Json{{"followUpTopics", listOf(500, numbered)}}, 0, 0, 500, 0, 9, nullptr},
        {"a hundred thousand action items", Json{{"actionItems", listOf(100'000, task)}}, 0, 0, 0, 500, 8,
         "actionItems: 500 of 100000 entries kept"},
        {"decisions and topics over the bound",
         Json{{"keyDecisions", listOf(501, numbered)}, {"followUpTopics", listOf(100'000, numbered)}}, 0, 500, 500, 0, 9,
         "keyDecisions: 500 of 501 entries kept; followUpTopics: 500 of 100000 entries kept"},
        {"an entry a paragraph long stays whole", Json{{"keyDecisions", Json::array({repeated('d', 2000)})}}, 0, 1, 0, 0, 2000, nullptr},
        {"a longer entry is cut", Json{{"keyDecisions", Json::array({"short", repeated('d', 2001), repeated('d', 9000)})}}, 0, 3, 0, 0,
         2000, "keyDecisions: 2 entries cut to 2000 characters"},
        {"a task is cut like an entry", Json{{"actionItems", Json::array({Json{{"task", repeated('t', 5000)}}})}}, 0, 0, 0, 1, 2000,
         "actionItems: 1 entry cut to 2000 characters"},
        {"a summary over the bound", Json{{"summary", repeated('s', 100'001)}}, 100'000, 0, 0, 0, 0, "summary: cut to 100000 characters"},
        {"a summary at the bound", Json{{"summary", repeated('s', 100'000)}}, 100'000, 0, 0, 0, 0, nullptr},
        {"a number beyond the entries kept still empties the list",
         Json{{"keyDecisions", [] {
                   // 600 entries put the number at position 601, past the 500 that would be kept.
                   // The list is still emptied, so element kinds have to be checked over the whole
                   // list and not just the kept part, and no cut is logged.
                   Json list = listOf(600, numbered);
                   list.push_back(7);
                   return list;
               }()}},
         0, 0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Created inside the loop, so messages from earlier cases don't count towards this one.
        test::MessageCapture log;
        const SummaryResult result = parseSummaryArguments(c.arguments);
        EXPECT_EQ(result.summary.size(), c.summaryLength) << c.name;
        ASSERT_EQ(result.keyDecisions.size(), c.decisions) << c.name;
        ASSERT_EQ(result.followUpTopics.size(), c.topics) << c.name;
        ASSERT_EQ(result.actionItems.size(), c.items) << c.name;
        qsizetype longest = 0;
        for (const QStringList* list : {&result.keyDecisions, &result.followUpTopics}) {
            for (const QString& entry : *list) longest = std::max(longest, entry.size());
        }
        for (const ActionItemResult& item : result.actionItems) longest = std::max(longest, item.task.size());
        EXPECT_EQ(longest, c.longestEntry) << c.name;
        // The first entries are the ones kept, in order.
        if (c.decisions > 2 && c.longestEntry < 100) {
            // The condition selects rows filled by numbered(), where the last text gives its own
            // position. The row with three decisions of mixed length is left out by its longest
            // entry of 2000.
            EXPECT_EQ(result.keyDecisions.back(), QStringLiteral("Entry %1").arg(c.decisions)) << c.name;
        }
        // The single long task has no number in its text, so rows with one item are left out.
        if (c.items > 1) {
            EXPECT_EQ(result.actionItems.back().task, QStringLiteral("Task %1").arg(c.items)) << c.name;
        }
        // Filtering leaves out unrelated messages. Two lists cut in one answer share a single
        // line, joined by "; ", so one line is expected even then.
        const QStringList lines = log.lines().filter(QStringLiteral("cut to its bounds"));
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1) << c.name;
            EXPECT_TRUE(lines[0].endsWith(QStringLiteral("The summary answer was cut to its bounds: ") + QString::fromUtf8(c.logged)))
                << c.name << ": " << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << c.name;
        }
    }
}

TEST(SummaryArguments, AnEntryIsCutAtACharacterBoundary) {
    struct Case {
        const char* name;
        QString entry;
        QString kept;
    };
    // 1999 letters leave room for one more unit under the limit of 2000. The emoji takes two
    // units, and so does "e" with its combining accent, so each is dropped whole and 1999 units
    // remain; a plain "b" fits and gives 2000.
    const QString head(1999, QLatin1Char('a'));
    const Case cases[] = {
        {"a character of two code units across the bound", head + QStringLiteral("\U0001F600tail"), head},
        {"a letter with its accent across the bound", head + QStringLiteral("e\u0301tail"), head},
        {"a plain letter at the bound", head + QStringLiteral("bc"), head + QStringLiteral("b")},
    };
    for (const Case& c : cases) {
        const SummaryResult result = parseSummaryArguments(Json{{"keyDecisions", Json::array({c.entry.toStdString()})}});
        ASSERT_EQ(result.keyDecisions.size(), 1) << c.name;
        // Comparing sizes first gives a short message on failure; EXPECT_TRUE below keeps two
        // strings of about 2000 characters out of the output.
        EXPECT_EQ(result.keyDecisions[0].size(), c.kept.size()) << c.name;
        EXPECT_TRUE(result.keyDecisions[0] == c.kept) << c.name;
    }
}

TEST(SummaryReplyText, BlankTextIsTheEmptySummaryError) {
    // Text made only of whitespace is an error here, whereas parseSummaryArguments() accepts an
    // empty "summary".
    const auto blank = summaryFromReplyText(QStringLiteral(" \n\t\n"));
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().localizedDescription(),
              QStringLiteral("Failed to parse summary: Provider returned an empty summary"));

    // Accepted text keeps its outer spaces and line breaks. The lists stay empty because the whole
    // reply becomes the summary.
    const auto text = summaryFromReplyText(QStringLiteral("\n  We agreed to ship.  \n"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->summary, QStringLiteral("\n  We agreed to ship.  \n"));
    EXPECT_TRUE(text->keyDecisions.isEmpty() && text->actionItems.isEmpty() && text->followUpTopics.isEmpty());

    // Plain text is bounded too: an overlong reply is shortened and accepted, not refused.
    const auto endless = summaryFromReplyText(QString(250'000, QLatin1Char('w')));
    ASSERT_TRUE(endless.has_value());
    EXPECT_EQ(endless->summary.size(), kMaxAnswerTextLength);
}

}  // namespace
}  // namespace quorix
