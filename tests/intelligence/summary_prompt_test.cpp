#include "intelligence/summary_prompt.h"
#include "intelligence/provider_tool.h"

#include "intelligence_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using test::golden;

const PromptDateFormat usUtc(QStringLiteral("en_US"), QByteArrayLiteral("UTC"));

QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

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
        EXPECT_TRUE(prompt.endsWith(QStringLiteral("Speaker 2: I'll send the deck by Friday.\n"))) << c.name;
    }
}

TEST(SummaryUserPrompt, AMeetingWithoutStatementsEndsAfterTheTranscriptHeading) {
    SummaryInput input = planningMeeting();
    input.lines.clear();
    EXPECT_TRUE(buildSummaryPrompt(input, usUtc).endsWith(QStringLiteral("\n# Transcript\n\n")));
}

TEST(SummaryTool, SchemaMatchesTheArgumentsTheParserReads) {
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
    const QDateTime piDay(QDate(2025, 3, 14), QTime(0, 0), Qt::UTC);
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

TEST(SummaryReplyText, BlankTextIsTheEmptySummaryError) {
    const auto blank = summaryFromReplyText(QStringLiteral(" \n\t\n"));
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().localizedDescription(),
              QStringLiteral("Failed to parse summary: Provider returned an empty summary"));

    const auto text = summaryFromReplyText(QStringLiteral("\n  We agreed to ship.  \n"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->summary, QStringLiteral("\n  We agreed to ship.  \n"));
    EXPECT_TRUE(text->keyDecisions.isEmpty() && text->actionItems.isEmpty() && text->followUpTopics.isEmpty());
}

}  // namespace
}  // namespace quorix
