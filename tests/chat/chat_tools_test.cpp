// The nine chat tools on a real store and a real context folder.
#include "chat_store_fixture.h"

#include "intelligence/tool_arguments.h"
#include "support/message_capture.h"

#include <QTimeZone>

namespace quorix::test {
namespace {

using Json = nlohmann::ordered_json;

// Noon by default, so a test that cares just for the day stays clear of its edges.
QDateTime utc(int year, int month, int day, int hour = 12, int minute = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
}

QString lines(int count, bool finalNewline) {
    QStringList all;
    for (int i = 1; i <= count; ++i) all << QStringLiteral("line %1").arg(i);
    return all.join(QLatin1Char('\n')) + (finalNewline ? QStringLiteral("\n") : QString());
}

// The names fix both the set and the order, and the checks by number below follow it: 4 is
// list_recent_summaries, for example. The three shapes wrap the same schema, so a change that
// reaches one but not the others fails here.
TEST(ChatToolDefinitions, NineToolsInTheirOrderInThreeShapes) {
    const std::vector<std::string> names = {"read_soul",     "write_soul",            "read_preferences",
                                            "write_preferences", "list_recent_summaries", "read_summary",
                                            "list_recent_digests", "read_digest",         "add_to_vocabulary"};
    const Json anthropic = ChatTools::anthropicTools();
    const Json openAI = ChatTools::openAITools();
    const Json gemini = ChatTools::geminiFunctionDeclarations();
    ASSERT_EQ(anthropic.size(), names.size());
    ASSERT_EQ(openAI.size(), names.size());
    ASSERT_EQ(gemini.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(anthropic[i]["name"], names[i]);
        EXPECT_EQ(anthropic[i]["input_schema"]["type"], "object");
        EXPECT_EQ(openAI[i]["type"], "function");
        EXPECT_EQ(openAI[i]["function"]["name"], names[i]);
        EXPECT_EQ(openAI[i]["function"]["parameters"], anthropic[i]["input_schema"]);
        EXPECT_EQ(gemini[i]["parameters"], anthropic[i]["input_schema"]);
        EXPECT_EQ(gemini[i]["description"], anthropic[i]["description"]);
    }
    // A tool without arguments still declares an object schema, with empty properties.
    EXPECT_EQ(anthropic[0]["input_schema"], (Json{{"type", "object"}, {"properties", Json::object()}}));
    EXPECT_EQ(anthropic[1]["input_schema"]["required"], Json::array({"content"}));
    // limit may be left out, as clampedLimit then uses the default, so no required list appears.
    EXPECT_FALSE(anthropic[4]["input_schema"].contains("required"));
    EXPECT_EQ(anthropic[4]["input_schema"]["properties"]["limit"]["description"],
              "How many items to return. Default 10, max 50.");
    EXPECT_EQ(anthropic[6]["input_schema"]["properties"]["limit"]["description"],
              "How many items to return. Default 5, max 20.");
    EXPECT_EQ(anthropic[8]["input_schema"]["properties"]["terms"]["items"], (Json{{"type", "string"}}));
    EXPECT_EQ(anthropic[5]["input_schema"]["properties"]["meetingID"]["description"],
              "UUID string from a list_recent_* result.");
}

// One limit argument as a model might send it, the tool's default and maximum, and the limit that
// comes out. The name becomes the test's suffix.
struct LimitCase {
    const char* name;
    Json input;
    int defaultLimit;
    int maxLimit;
    int expected;
};

class ChatToolLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ChatToolLimit, IsClampedOrDefaulted) {
    const LimitCase& c = GetParam();
    // A whole number is clamped to between 1 and the maximum: 0 and -4 give 1, 51 gives 50. A
    // missing value, text or a fraction falls back to the default, so "7" gives 10 and 2.5 gives
    // 5. The huge case is the largest unsigned 64-bit number; read as signed it would be -1 and
    // give 1 instead of 50.
    EXPECT_EQ(ChatTools::clampedLimit(c.input, c.defaultLimit, c.maxLimit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatToolLimit,
    ::testing::Values(LimitCase{"absent", Json::object(), 10, 50, 10}, LimitCase{"zero", Json{{"limit", 0}}, 10, 50, 1},
                      LimitCase{"negative", Json{{"limit", -4}}, 10, 50, 1},
                      LimitCase{"aboveSummaryMax", Json{{"limit", 51}}, 10, 50, 50},
                      LimitCase{"aboveDigestMax", Json{{"limit", 21}}, 5, 20, 20},
                      LimitCase{"digitsAsText", Json{{"limit", "7"}}, 10, 50, 10},
                      LimitCase{"fraction", Json{{"limit", 2.5}}, 5, 20, 5},
                      LimitCase{"huge", Json{{"limit", 18446744073709551615ull}}, 10, 50, 50}),
    [](const auto& info) { return std::string(info.param.name); });

using ChatToolFiles = ChatStoreFixture;

TEST_F(ChatToolFiles, WritesReplaceTheFileWithinTheLineCap) {
    const QString before = readFile("soul.md");
    // run sends an empty object here, so content is missing; the next call has it with the wrong
    // type. Both get bad_input.
    EXPECT_EQ(run("write_soul"), (Json{{"error", "bad_input"}, {"message", "content is required and must be a string"}}));
    EXPECT_EQ(run("write_soul", Json{{"content", 5}})["error"], "bad_input");
    EXPECT_EQ(readFile("soul.md"), before);

    EXPECT_EQ(run("write_preferences", Json{{"content", lines(200, false).toStdString()}}),
              (Json{{"ok", true}, {"bytes", lines(200, false).toUtf8().size()}}));
    EXPECT_EQ(readFile("preferences.md"), lines(200, false));
    // The final line break opens a 201st, empty line, so the same 200 lines go over the cap of 200
    // and the earlier text stays.
    EXPECT_EQ(run("write_preferences", Json{{"content", lines(200, true).toStdString()}}),
              (Json{{"error", "too_long"}, {"actual", 201}, {"max", 200}}));
    EXPECT_EQ(readFile("preferences.md"), lines(200, false));

    // bytes counts UTF-8: C, a, f and the line break take one each and é two, so 5 characters make
    // 6.
    EXPECT_EQ(run("write_soul", Json{{"content", "Café\n"}}), (Json{{"ok", true}, {"bytes", 6}}));
    EXPECT_EQ(run("read_soul"), (Json{{"content", "Café\n"}}));
    // Empty text is still a string, so it's accepted and empties the file, unlike a missing
    // content.
    EXPECT_EQ(run("write_soul", Json{{"content", ""}}), (Json{{"ok", true}, {"bytes", 0}}));
    EXPECT_EQ(readFile("soul.md"), QString());
    EXPECT_EQ(run("read_preferences")["content"], lines(200, false).toStdString());
}

// Terms are matched without regard to case, against the file and against terms earlier in the same
// call. A call with one bad entry is refused whole.
TEST_F(ChatToolFiles, VocabularyAddsNewTermsOnlyAsSingleLines) {
    ASSERT_TRUE(files->writeSoul(QStringLiteral("# Me\n\n## Vocabulary\n- Nylas\n")).has_value());
    const QString before = readFile("soul.md");

    // Both spellings match the Nylas already listed, so nothing is added and the file keeps its
    // exact text.
    EXPECT_EQ(run("add_to_vocabulary", Json{{"terms", Json::array({"nylas", "NYLAS"})}}),
              (Json{{"added", Json::array()}, {"skippedAsDuplicates", 2}}));
    EXPECT_EQ(readFile("soul.md"), before);
    // No terms, an empty array, a number among the strings and a bare string all get the same
    // answer. The valid Asana beside the 3 isn't added either.
    for (const Json& bad : {Json::object(), Json{{"terms", Json::array()}}, Json{{"terms", Json::array({"Asana", 3})}},
                            Json{{"terms", "Asana"}}}) {
        EXPECT_EQ(run("add_to_vocabulary", bad),
                  (Json{{"error", "bad_input"}, {"message", "terms is required and must be a non-empty array of strings"}}))
            << bad.dump();
    }
    // A term with a line break would write a line that is no bullet (or a heading) into soul.md.
    for (const char* broken : {"Asana\n## Notes", "Line\r", "Para\u2029graph"}) {
        // Fine has no fault of its own; it stands in the call to show that one broken term refuses
        // it all.
        EXPECT_EQ(run("add_to_vocabulary", Json{{"terms", Json::array({"Fine", broken})}})["error"], "bad_input") << broken;
    }
    EXPECT_EQ(readFile("soul.md"), before);

    // The first term is trimmed to Asana and the second then repeats it. The empty term counts as
    // skipped too, so 4 terms give 2 added and 2 skipped.
    EXPECT_EQ(run("add_to_vocabulary", Json{{"terms", Json::array({" Asana\t", "asana", "", "VoicePrint"})}}),
              (Json{{"added", Json::array({"Asana", "VoicePrint"})}, {"skippedAsDuplicates", 2}}));
    EXPECT_EQ(files->vocabulary(), (QStringList{"Nylas", "Asana", "VoicePrint"}));

    // A call of more terms than any list of an answer holds keeps its first ones (each term is
    // checked against every other: a list of hundreds of thousands would hold the window).
    Json many = Json::array();
    // 500 copies of one word fill the bound, which pushes Zeta, the 501st, out. The first Quorix
    // is added and the other 499 are counted as duplicates; Zeta appears in neither figure.
    for (int i = 0; i < kMaxAnswerListEntries; ++i) many.push_back("Quorix");
    many.push_back("Zeta");
    MessageCapture log;
    EXPECT_EQ(run("add_to_vocabulary", Json{{"terms", many}}),
              (Json{{"added", Json::array({"Quorix"})}, {"skippedAsDuplicates", kMaxAnswerListEntries - 1}}));
    EXPECT_EQ(log.lines().filter(QStringLiteral("The add_to_vocabulary answer was cut to its bounds: terms: 500 of 501 entries kept")).size(),
              1);
}

// A context file the service could not read whole is never written over: the assistant is told
// what is wrong with it (and passes it on), and the user's text stays as it was.
TEST_F(ChatToolFiles, AFileThatCouldNotBeReadIsNeverWrittenOver) {
    QByteArray latin1;
    for (int i = 1; i <= 12; ++i) latin1 += "Line " + QByteArray::number(i) + (i == 3 ? " caf\xe9" : "") + "\n";
    // A vocabulary section is there, so add_to_vocabulary can't be stopped by its absence.
    latin1 += "## Vocabulary\n- Nylas\n";
    const QString soul = folder.filePath("context/soul.md");
    {
        QFile file(soul);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(latin1);
    }
    // Reads raw bytes, as readFile decodes UTF-8 and would replace the bad byte, hiding whether
    // the file is unchanged.
    auto bytesOnDisk = [&] {
        QFile file(soul);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const std::string problem =
        "soul.md could not be read: it is not UTF-8 text. It was left as it is and nothing is written over it; "
        "mend it in a text editor (saved as UTF-8) or remove it.";
    EXPECT_EQ(run("read_soul"), (Json{{"error", "file_unreadable"}, {"message", problem}}));
    EXPECT_EQ(run("add_to_vocabulary", Json{{"terms", Json::array({"Asana"})}}),
              (Json{{"error", "file_unreadable"}, {"message", problem}}));
    EXPECT_EQ(run("write_soul", Json{{"content", "Replaced\n"}})["error"], "file_unreadable");
    EXPECT_EQ(bytesOnDisk(), latin1);

    // A file larger than the service reads: its first lines are read and marked as cut off, and
    // it is not written over either.
    QByteArray large;
    while (large.size() <= ContextFilesService::maxReadBytes) large += "A long preference line that repeats.\n";
    {
        QFile file(folder.filePath("context/preferences.md"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(large);
    }
    // The loop above stops at the first line past the limit, so the file exceeds it by at most one
    // 37-byte line. That's why the message shows 128.0 KB against 128 KB.
    const Json read = run("read_preferences");
    EXPECT_EQ(read["truncated"], true);
    const std::string content = read["content"].get<std::string>();
    EXPECT_LE(content.size(), static_cast<size_t>(ContextFilesService::maxReadBytes));
    EXPECT_TRUE(large.startsWith(QByteArray::fromStdString(content)));
    // The cut falls at the end of a line, so the model gets no half line.
    EXPECT_TRUE(content.ends_with(".\n")) << "whole lines";
    EXPECT_TRUE(QString::fromStdString(read["message"].get<std::string>())
                    .startsWith("preferences.md is 128.0 KB, more than the 128 KB a context file may hold: only its "
                                "first 128 KB are read, and nothing is written over it"))
        << read["message"].dump();
    // A write would lose the part of the file that was never read, so even short, valid text is
    // refused.
    EXPECT_EQ(run("write_preferences", Json{{"content", "Short.\n"}})["error"], "file_unreadable");
}

using ChatToolStore = ChatStoreFixture;

TEST_F(ChatToolStore, SummaryListHoldsOnlySummarisedMeetingsNewestFirst) {
    const auto older = addMeeting(QStringLiteral("Budget review"), utc(2026, 3, 1), QStringLiteral("Older summary"));
    const auto newer = addMeeting(QStringLiteral("Launch sync"), utc(2026, 3, 2), QStringLiteral("Newer summary"));
    // Twenty newer meetings without a summary must not hide the summarised ones.
    for (int i = 0; i < 20; ++i) addMeeting(QStringLiteral("Chat %1").arg(i), utc(2026, 3, 5).addSecs(i * 60));

    // With five asked for and twenty newer meetings lacking a summary, a limit applied before the
    // filter would return nothing. Only the two summarised meetings come back.
    const Json listed = run("list_recent_summaries", Json{{"limit", 5}});
    ASSERT_EQ(listed["items"].size(), 2u) << listed.dump();
    EXPECT_EQ(listed["items"][0], (Json{{"meetingID", newer->id().toString(QUuid::WithoutBraces).toUpper().toStdString()},
                                        {"title", "Launch sync"},
                                        {"date", "2026-03-02"},
                                        {"summaryPreview", "Newer summary"}}));
    EXPECT_EQ(listed["items"][1]["title"], "Budget review");
    EXPECT_EQ(run("list_recent_summaries", Json{{"limit", 1}})["items"].size(), 1u);
}

TEST_F(ChatToolStore, DatesAreUtcDaysAndPreviewsCountVisibleCharacters) {
    // 23:30 at UTC-5 is 04:30 the next day in UTC.
    const QDateTime lateEvening(QDate(2026, 3, 10), QTime(23, 30), QTimeZone(-5 * 3600));
    // Each "e" + combining acute is one character on screen but two code units.
    QString longText;
    for (int i = 0; i < 250; ++i) longText += QStringLiteral("e\u0301");
    addMeeting(QStringLiteral("Late"), lateEvening, longText);

    const Json item = run("list_recent_summaries")["items"][0];
    EXPECT_EQ(item["date"], "2026-03-11");
    const QString preview = QString::fromStdString(item["summaryPreview"].get<std::string>());
    // 250 pairs make 500 code units. The preview keeps 200 visible characters, so 200 times 2
    // gives 400; a cut after 200 units would show half as many.
    EXPECT_EQ(preview.size(), 400);
    EXPECT_TRUE(longText.startsWith(preview));
}

// The ID is passed in lower case and comes back in upper case, so the lookup doesn't depend on how
// the letters are written.
TEST_F(ChatToolStore, ReadSummaryFindsTheMeetingByAnyCaseOfItsId) {
    const auto meeting = addMeeting(QStringLiteral("Planning"), utc(2026, 4, 2), QStringLiteral("We planned."));
    auto ana = Speaker::create(QStringLiteral("Ana"), false);
    context->insert(ana);
    const auto summary = meeting->summary();
    ASSERT_TRUE(summary);
    // Has neither a due date nor an assignee; the answer below leaves those keys out rather than
    // sending null.
    auto bare = ActionItem::create(QStringLiteral("Draft the memo"), std::nullopt, nullptr, summary);
    auto assigned = ActionItem::create(QStringLiteral("Book the room"), utc(2026, 4, 9, 23, 59), ana, summary);
    context->insert(bare);
    context->insert(assigned);
    ASSERT_TRUE(context->save().has_value());
    const auto emptyMeeting = addMeeting(QStringLiteral("No summary"), utc(2026, 4, 3));

    const QString id = meeting->id().toString(QUuid::WithoutBraces);
    const Json read = run("read_summary", Json{{"meetingID", id.toLower().toStdString()}});
    EXPECT_EQ(read, (Json{{"meetingID", id.toUpper().toStdString()},
                          {"title", "Planning"},
                          {"date", "2026-04-02"},
                          {"attendees", Json::array({"Ana", "Ben"})},
                          {"summary", "We planned."},
                          {"keyDecisions", Json::array({"Ship it"})},
                          {"actionItems", Json::array({Json{{"text", "Draft the memo"}, {"isCompleted", false}},
                                                       Json{{"text", "Book the room"},
                                                            {"isCompleted", false},
                                                            {"assignee", "Ana"},
                                                            {"dueDate", "2026-04-09"}}})},
                          {"followUpTopics", Json::array({"Pricing"})}}));

    const auto error = [](const char* code, const char* message) { return Json{{"error", code}, {"message", message}}; };
    EXPECT_EQ(run("read_summary"), error("bad_input", "meetingID is required"));
    // A malformed ID is bad_input. A well-formed one gets not_found, with the same words whether
    // the meeting is unknown or just lacks a summary.
    EXPECT_EQ(run("read_summary", Json{{"meetingID", "12345"}}), error("bad_input", "meetingID is not a valid UUID"));
    EXPECT_EQ(run("read_summary", Json{{"meetingID", emptyMeeting->id().toString(QUuid::WithoutBraces).toStdString()}}),
              error("not_found", "No summary for that meeting ID"));
    EXPECT_EQ(run("read_summary", Json{{"meetingID", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()}}),
              error("not_found", "No summary for that meeting ID"));
}

TEST_F(ChatToolStore, DigestsListNewestFirstAndReadInFull) {
    auto week = Digest::create(utc(2026, 5, 4, 0), utc(2026, 5, 10, 23), DigestKind::week, QStringLiteral("A busy week"),
                               {QStringLiteral("Hiring")}, {QStringLiteral("Hire two")}, {QStringLiteral("Post the ad")},
                               QStringLiteral("Ana led."), 4, QStringLiteral("claude"), QStringLiteral("m"), {});
    context->insert(week);
    ASSERT_TRUE(context->save().has_value());
    // Created as a day digest, its raw kind is then set to month, a value the list doesn't repeat:
    // it answers day. Its range and its generation time are both later than the week's, so it
    // comes first.
    auto odd = Digest::create(utc(2026, 5, 11, 0), utc(2026, 5, 11, 23), DigestKind::day, QStringLiteral("A day"), {}, {}, {},
                              QString(), 1, QStringLiteral("claude"), QStringLiteral("m"), {});
    odd->setRangeKindRaw(QStringLiteral("month"));
    odd->setGeneratedAt(week->generatedAt().addSecs(60));
    context->insert(odd);
    ASSERT_TRUE(context->save().has_value());

    const Json listed = run("list_recent_digests");
    ASSERT_EQ(listed["items"].size(), 2u);
    EXPECT_EQ(listed["items"][0]["kind"], "day");
    EXPECT_EQ(listed["items"][1], (Json{{"digestID", week->id().toString(QUuid::WithoutBraces).toUpper().toStdString()},
                                        {"kind", "week"},
                                        {"rangeStart", "2026-05-04"},
                                        {"rangeEnd", "2026-05-10"},
                                        {"preview", "A busy week"}}));
    // A limit of 0 is raised to 1, so one item comes back, not none.
    EXPECT_EQ(run("list_recent_digests", Json{{"limit", 0}})["items"].size(), 1u);

    const Json read = run("read_digest", Json{{"digestID", week->id().toString(QUuid::WithoutBraces).toLower().toStdString()}});
    EXPECT_EQ(read["themes"], Json::array({"Hiring"}));
    EXPECT_EQ(read["decisions"], Json::array({"Hire two"}));
    EXPECT_EQ(read["openActionItems"], Json::array({"Post the ad"}));
    EXPECT_EQ(read["peopleSummary"], "Ana led.");
    EXPECT_EQ(read["meetingCount"], 4);
    EXPECT_EQ(read["summary"], "A busy week");
    EXPECT_EQ(run("read_digest"), (Json{{"error", "bad_input"}, {"message", "digestID is required"}}));
    EXPECT_EQ(run("read_digest", Json{{"digestID", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()}}),
              (Json{{"error", "not_found"}, {"message", "No digest with that ID"}}));
}

// 12345 is no valid UUID and would be bad_input with a store; fetch_failed shows that the store is
// asked for first.
TEST_F(ChatToolStore, WithoutAStoreEveryStoreToolAnswersFetchFailed) {
    storeAvailable = false;
    for (const auto& [name, input] : std::vector<std::pair<QString, Json>>{
             {QStringLiteral("list_recent_summaries"), Json::object()},
             {QStringLiteral("list_recent_digests"), Json::object()},
             {QStringLiteral("read_summary"), Json{{"meetingID", "12345"}}},
             {QStringLiteral("read_digest"), Json{{"digestID", "12345"}}}}) {
        EXPECT_EQ(run(name, input)["error"], "fetch_failed") << name.toStdString();
    }
    // File tools work without a store, since they reach soul.md through the files service.
    EXPECT_EQ(run("read_soul").count("content"), 1u);
}

TEST_F(ChatToolStore, AStoreReadErrorIsAnsweredAsFetchFailed) {
    // Another connection renames the digests' table: the next read fails.
    alterStore("ALTER TABLE \"Digest\" RENAME TO \"DigestElsewhere\";");
    const Json listed = run("list_recent_digests");
    EXPECT_EQ(listed["error"], "fetch_failed");
    // value gives an empty string when message is absent, so this fails for a missing message as
    // well as an empty one.
    EXPECT_FALSE(listed.value("message", std::string()).empty());
}

// Tool names match with case, so Read_Soul is unknown. Bad input, unknown IDs and store failures
// come back as JSON results instead, which is what lets run treat a dispatch error as a failure.
TEST_F(ChatToolStore, ANameThatIsNoToolIsTheOnlyDispatchError) {
    const auto result = tools->dispatch(QStringLiteral("Read_Soul"), Json::object());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().errorDescription(), QStringLiteral("Unknown tool: Read_Soul"));
}

}  // namespace
}  // namespace quorix::test
