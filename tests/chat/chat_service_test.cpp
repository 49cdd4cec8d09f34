// The chat's send loop end to end against the loopback provider server, in every wire format.
#include "chat_service_fixture.h"

#include "chat/chat_system_prompt.h"
#include "core/app_config.h"
#include "intelligence/tool_arguments.h"
#include "support/message_capture.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace quorix::test {
namespace {

using Json = nlohmann::ordered_json;

// Three entries have a fixed path. Gemini puts the model in it, so the path is built from the
// model the settings select: /v1beta/models/, the model, then :generateContent.
QString expectedPath(const ChatFormat& format) {
    if (format.path) return QString::fromLatin1(format.path);
    return QStringLiteral("/v1beta/models/") + AppConfig::selectedModel(QStringLiteral("gemini"), *AppSettings::openStore()) +
           QStringLiteral(":generateContent");
}

// Joins the fixture with a format parameter, so each TEST_P below runs once per entry of
// chatFormats().
class ChatLoop : public ChatServiceFixture, public ::testing::WithParamInterface<ChatFormat> {};

// Walks two tool rounds and a final answer. One send makes three requests and six rows: the user's
// turn, a call and its result for read_soul, the same pair for write_soul, and the answer.
TEST_P(ChatLoop, ReadThenWriteThenAnswerStoresEveryRow) {
    const ChatFormat& format = GetParam();
    storeKey(QLatin1String(format.provider));
    ASSERT_TRUE(files->writeSoul(QStringLiteral("# About me\nI run sales.")).has_value());
    server.enqueue(format.toolCall(QStringLiteral("read_soul"), Json::object()));
    server.enqueue(format.toolCall(QStringLiteral("write_soul"), Json{{"content", "# About me\nI run sales in Lisbon."}}));
    server.enqueue(format.text(QStringLiteral("Done — I added Lisbon.")));

    send(QStringLiteral("  I work in Lisbon\n"));

    EXPECT_FALSE(service->isResponding());
    EXPECT_EQ(service->errorMessage(), std::nullopt);
    EXPECT_EQ(files->readSoul(), QStringLiteral("# About me\nI run sales in Lisbon."));
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored[0]->role(), "user");
    // The surrounding blanks and the line break are trimmed before the turn is stored.
    EXPECT_EQ(stored[0]->text(), "I work in Lisbon");
    EXPECT_EQ(stored[1]->role(), "assistant");
    EXPECT_EQ(stored[1]->toolName(), "read_soul");
    EXPECT_EQ(stored[1]->toolInputJSON(), "{}");
    EXPECT_EQ(stored[2]->role(), "tool");
    EXPECT_EQ(stored[2]->text(), "");
    EXPECT_EQ(stored[2]->toolResultJSON(), QString::fromStdString(Json{{"content", "# About me\nI run sales."}}.dump()));
    EXPECT_EQ(stored[3]->toolName(), "write_soul");
    // The count is of UTF-8 bytes: 10 for the heading, 1 for the line break and 22 for the
    // sentence make 33.
    EXPECT_EQ(stored[4]->toolResultJSON(), "{\"ok\":true,\"bytes\":33}");
    EXPECT_EQ(stored[5]->role(), "assistant");
    EXPECT_EQ(stored[5]->text(), QStringLiteral("Done — I added Lisbon."));
    // An answer and a tool call share the role assistant; the missing tool name tells them apart.
    EXPECT_EQ(stored[5]->toolName(), std::nullopt);

    ASSERT_EQ(server.requests().size(), 3);
    for (const RecordedRequest& request : server.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(QString::fromUtf8(request.path), expectedPath(format));
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
    // The last request carries both results, each paired with its call.
    const Json last = server.requests().last().json();
    // A std::string makes the comparisons below compare text; two const char pointers would
    // compare addresses.
    const std::string provider = format.provider;
    if (provider == "claude") {
        EXPECT_EQ(server.requests().last().header("x-api-key"), "sk-test-key");
        EXPECT_EQ(last["system"], chatSystemPrompt().toStdString());
        const Json& messages = last["messages"];
        // The system prompt travels in its own field, so five messages remain: the user's turn and
        // two call and result pairs.
        ASSERT_EQ(messages.size(), 5u);
        EXPECT_EQ(messages[3]["content"][0]["id"], messages[4]["content"][0]["tool_use_id"]);
        EXPECT_EQ(messages[4]["content"][0]["content"], "{\"ok\":true,\"bytes\":33}");
    } else if (provider == "gemini") {
        EXPECT_EQ(server.requests().last().header("x-goog-api-key"), "sk-test-key");
        const Json& contents = last["contents"];
        ASSERT_EQ(contents.size(), 5u);
        // Gemini's result is matched by function name here and carries the tool's answer as a JSON
        // object, where Claude's content holds it as text.
        EXPECT_EQ(contents[4]["parts"][0]["functionResponse"], (Json{{"name", "write_soul"}, {"response", {{"ok", true}, {"bytes", 33}}}}));
    } else {
        EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer sk-test-key");
        const Json& messages = last["messages"];
        // Here the system prompt is the first message, which makes six and moves the last call and
        // result to indexes 4 and 5.
        ASSERT_EQ(messages.size(), 6u);
        EXPECT_EQ(messages[0]["content"], chatSystemPrompt().toStdString());
        EXPECT_EQ(messages[4]["tool_calls"][0]["id"], messages[5]["tool_call_id"]);
        EXPECT_TRUE(last.contains(provider == "openai" ? "max_completion_tokens" : "max_tokens"));
    }
}

// The loop stops by count, and the tenth call is still answered and stored: 1 user row plus 10
// calls and 10 results make 21. The turn then ends with an error in place of an answer.
TEST_P(ChatLoop, TheTenthToolCallEndsTheSend) {
    const ChatFormat& format = GetParam();
    storeKey(QLatin1String(format.provider));
    // One reply more than the limit, so a loop that ran too far would get another tool call and
    // show up as an eleventh request.
    for (int i = 0; i < 11; ++i) server.enqueue(format.toolCall(QStringLiteral("read_preferences"), Json::object()));

    send(QStringLiteral("Keep reading"));

    EXPECT_EQ(server.requests().size(), 10);
    const auto stored = rows();
    EXPECT_EQ(stored.size(), 21u);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const auto& row) { return row->role() == "tool"; }), 10);
    EXPECT_EQ(service->errorMessage(), "The AI kept calling tools without finishing (>10 per turn). Try again.");
    EXPECT_FALSE(service->isResponding());
}

struct FailureCase {
    const char* name;
    ScriptedReply reply;
    // The message; "%1" stands for the provider id, "%parse" for the format's parse detail.
    const char* message;
};

// Sends once per failure and checks three outlets: the message shown, the log and the error
// report. The marker secret-detail sits in five of the six reply bodies and the test key goes out
// with the request, so the log is searched for both.
TEST_P(ChatLoop, EveryFailureShowsItsTextAndNeverTheReplyBody) {
    const ChatFormat& format = GetParam();
    const QString provider = QLatin1String(format.provider);
    const QString parseDetail = provider == "claude"   ? QStringLiteral("No content blocks in Claude response")
                                : provider == "gemini" ? QStringLiteral("No candidates in Gemini response")
                                                       : QStringLiteral("No choices in OpenAI response");
    // The cases fail at different stages. The 201 shows that a success status other than 200 is
    // refused too. A 200 can still fail as text that is no JSON, as JSON without the expected
    // content, as a body that breaks off, or as one of 64 MiB against a limit of 8 MB.
    const std::vector<FailureCase> cases = {
        {"unauthorised", ScriptedReply::raw(401, "{\"error\":\"secret-detail-401\"}"), "AI provider request failed (HTTP 401)."},
        {"created", ScriptedReply::raw(201, "{}"), "AI provider request failed (HTTP 201)."},
        {"notJson", ScriptedReply::raw(200, "secret-detail <html>"), "Chat request failed. Please try again."},
        {"noContent", ScriptedReply::raw(200, "{\"secret-detail\":1}"), "%parse"},
        {"cutOff", ScriptedReply::cutMidBody(format.text(QStringLiteral("secret-detail"))), "Network error contacting %1. Check your connection."},
        {"tooLarge", ScriptedReply::streamed(format.text(QStringLiteral("secret-detail")), 64LL << 20),
         "The reply was larger than 8 MB and was not read."},
    };
    storeKey(provider);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports pile up in the fixture across sends; without this the count of one below would
        // fail from the second case on.
        reports.clear();
        server.enqueue(c.reply);
        MessageCapture log;
        send(QStringLiteral("Hello"));
        const QString expected = QString::fromLatin1(c.message) == QLatin1String("%parse")
                                     ? QStringLiteral("Couldn't parse AI response: ") + parseDetail
                                     : QString::fromLatin1(c.message).arg(provider);
        EXPECT_EQ(service->errorMessage(), expected);
        EXPECT_FALSE(service->isResponding());
        EXPECT_TRUE(log.contains(QStringLiteral("Chat request failed: ")));
        EXPECT_FALSE(log.contains(QStringLiteral("secret-detail")));
        EXPECT_FALSE(log.contains(QStringLiteral("sk-test-key")));
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].category, "chat.llm");
        EXPECT_EQ(reports[0].extras.value("provider"), provider);
        EXPECT_FALSE(reports[0].extras.value("model").toString().isEmpty());
        EXPECT_FALSE(reports[0].error.description.contains(QStringLiteral("secret-detail")));
    }
    // Each failed send kept its user turn and stored nothing else.
    EXPECT_EQ(rows().size(), cases.size());
}

// Arguments nested 60000 levels deep must end in an error message, with no tool run and only the
// user's row stored.
TEST_P(ChatLoop, ATooDeeplyNestedToolCallEndsTheSendWithItsText) {
    const ChatFormat& format = GetParam();
    const QString provider = QLatin1String(format.provider);
    storeKey(provider);
    const QString soulBefore = files->readSoul();
    const QByteArray deep = R"({"content":)" + test::nestedJsonObject(60000) + "}";
    // The call is first built with a plain string as its input, then the raw nested text takes
    // that string's place, so the test hands over text and not a parsed value.
    server.enqueue(ScriptedReply::withJsonInPlaceOf(format.toolCall(QStringLiteral("write_soul"), Json("deep-input")),
                                                    "deep-input", deep));
    send(QStringLiteral("Remember this"));
    // A chat completion's arguments are text inside the reply: unreadable arguments leave the
    // reply without a tool call, and with no text either.
    const bool argumentsText = provider == "openai" || provider == "grok";
    EXPECT_EQ(service->errorMessage(), argumentsText ? QStringLiteral("The AI returned an empty reply. Try again.")
                                                     : QStringLiteral("Chat request failed. Please try again."));
    EXPECT_FALSE(service->isResponding());
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(files->readSoul(), soulBefore) << "the tool never ran";
}

TEST_P(ChatLoop, AReplyLongerThanARealOneIsStoredCutToItsBound) {
    // 8192 output tokens make at most some tens of thousands of characters; a broken or hostile
    // provider sends megabytes, which every later turn would send back.
    const ChatFormat& format = GetParam();
    storeKey(QLatin1String(format.provider));
    server.enqueue(format.text(QString(1'000'000, QLatin1Char('w'))));
    MessageCapture log;
    send(QStringLiteral("Tell me everything."));
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u) << format.provider;
    EXPECT_EQ(stored[1]->text().size(), kMaxAnswerTextLength) << format.provider;
    EXPECT_EQ(log.lines().filter(QStringLiteral("The chat answer was cut to its bounds: text: cut to 100000 characters")).size(), 1)
        << format.provider;
}

// The provider id becomes the suffix of the test name, so ids have to be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ChatLoop, ::testing::ValuesIn(chatFormats()),
                         [](const auto& info) { return std::string(info.param.provider); });

using ChatSend = ChatServiceFixture;

// The first send has no key, so it leaves an error and a row. The blank send clears the error,
// adds no row and makes no request.
TEST_F(ChatSend, BlankTextStoresAndSendsNothingButClearsTheLastError) {
    send(QStringLiteral("Hello"));  // no key: leaves an error
    ASSERT_TRUE(service->errorMessage().has_value());
    const size_t before = rows().size();
    send(QStringLiteral(" \n\t "));
    EXPECT_EQ(service->errorMessage(), std::nullopt);
    EXPECT_EQ(rows().size(), before);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The provider is chosen but has no key. The send stops before the request, yet the typed text is
// already stored.
TEST_F(ChatSend, WithoutAKeyTheTurnIsKeptAndNothingIsSent) {
    ASSERT_TRUE(KeychainHelper::saveData("grok", "llm_provider").has_value());
    send(QStringLiteral("Hi"));
    EXPECT_EQ(service->errorMessage(), "No API key configured for grok. Add your key in Settings → AI & Transcription.");
    EXPECT_FALSE(service->isResponding());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]->text(), "Hi");
    EXPECT_TRUE(server.requests().isEmpty());
}

// Keys exist both under mistral and under the plain llm_api_key entry, so the refusal can't come
// from a missing key. With no request at the server, neither key was sent there.
TEST_F(ChatSend, AnUnknownProviderIsRefusedAndTheKeyGoesNowhere) {
    storeKey(QStringLiteral("mistral"));
    ASSERT_TRUE(KeychainHelper::saveData("legacy-key", "llm_api_key").has_value());
    send(QStringLiteral("Hi"));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(service->errorMessage().value_or(QString()).contains(QStringLiteral("mistral")));
    EXPECT_FALSE(service->isResponding());
}

// The flag flips after SetUp, and the service asks for its context again on use. Sending and
// clearing both answer with the same message.
TEST_F(ChatSend, WithoutAStoreNothingHappens) {
    storeKey(QStringLiteral("claude"));
    storeAvailable = false;
    send(QStringLiteral("Hi"));
    EXPECT_EQ(service->errorMessage(), "Chat unavailable — no data store.");
    EXPECT_FALSE(service->isResponding());
    EXPECT_TRUE(server.requests().isEmpty());
    service->clearHistory();
    EXPECT_EQ(service->errorMessage(), "Chat unavailable — no data store.");
}

// Text that comes with a tool call is kept in the same row as the call, so there are four rows,
// not five. Blanks around an answer are kept too, unlike those around the user's turn.
TEST_F(ChatSend, RepliesAreStoredExactlyAsReceived) {
    storeKey(QStringLiteral("claude"));
    server.enqueue(ScriptedReply::claudeTextAndToolUse(QStringLiteral("Let me look."), QStringLiteral("read_soul"), Json::object()));
    server.enqueue(ScriptedReply::claudeText(QStringLiteral("  Here it is.  ")));
    send(QStringLiteral("What's in my soul file?"));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[1]->text(), "Let me look.");
    EXPECT_EQ(stored[3]->text(), "  Here it is.  ");

    // A reply of whitespace alone counts as empty: it isn't stored, so only the new user turn
    // takes the rows from 4 to 5.
    server.enqueue(ScriptedReply::claudeText(QStringLiteral(" \n \n")));
    send(QStringLiteral("And now?"));
    EXPECT_EQ(service->errorMessage(), "The AI returned an empty reply. Try again.");
    EXPECT_EQ(rows().size(), 5u);
}

// An unknown name goes back to the model as an error result, stored in a tool row like any result,
// and the second request lets the model explain. The user sees no error.
TEST_F(ChatSend, AnUnknownToolIsAnsweredAndTheLoopGoesOn) {
    storeKey(QStringLiteral("openai"));
    server.enqueue(ScriptedReply::openAIToolCall(QStringLiteral("delete_meeting"), Json{{"id", 1}}));
    server.enqueue(ScriptedReply::openAIText(QStringLiteral("I can't delete meetings.")));
    send(QStringLiteral("Delete yesterday's meeting"));
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[2]->toolResultJSON(), "{\"error\":\"unknown_tool\",\"message\":\"Unknown tool: delete_meeting\"}");
    EXPECT_EQ(stored[2]->toolInputJSON(), "{\"id\":1}");
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(service->errorMessage(), std::nullopt);
}

// With equal times, sorting by createdAt alone can't tell a call from its result, so something
// else has to settle the order. A tool_result placed before its tool_use would break the pairing
// Claude's API demands.
TEST_F(ChatSend, RowsWrittenInTheSameMillisecondGoOutInTheOrderWritten) {
    // A frozen clock gives every row the same createdAt, as a tool call and its result nearly
    // always share one.
    Clock::setShared(std::make_shared<ManualClock>(QDateTime(QDate(2026, 6, 1), QTime(9, 0), QTimeZone::utc())));
    storeKey(QStringLiteral("claude"));
    server.enqueue(ScriptedReply::claudeToolUse(QStringLiteral("read_soul"), Json::object()));
    server.enqueue(ScriptedReply::claudeToolUse(QStringLiteral("read_preferences"), Json::object()));
    server.enqueue(ScriptedReply::claudeText(QStringLiteral("Read both.")));
    send(QStringLiteral("Read my files"));
    ASSERT_EQ(server.requests().size(), 3);
    const Json messages = server.requests().last().json()["messages"];
    ASSERT_EQ(messages.size(), 5u) << messages.dump();
    const std::vector<std::string> kinds = {"text", "tool_use", "tool_result", "tool_use", "tool_result"};
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(messages[i]["content"][0]["type"], kinds[i]) << messages.dump();
    }
    EXPECT_EQ(messages[1]["content"][0]["name"], "read_soul");
    EXPECT_EQ(messages[3]["content"][0]["name"], "read_preferences");

    const auto history = service->fetchHistory(*context);
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history[0].role, "user");
    EXPECT_EQ(history[5].text, "Read both.");
}

// Of 45 rows the window takes the newest 40: the call, its result and 38 turns. The five old ones
// fall out, and the call and result are then dropped because no user turn precedes them in the
// window, which leaves 38.
TEST_F(ChatSend, HistoryIsTheFortyNewestRowsFromTheirFirstUserTurn) {
    // 45 rows whose 40 newest begin with a tool call and its result.
    for (int i = 0; i < 5; ++i) context->insert(ChatMessage::create(QStringLiteral("user"), QStringLiteral("old %1").arg(i)));
    context->insert(ChatMessage::create(QStringLiteral("assistant"), QString(), QStringLiteral("read_soul"), QStringLiteral("{}")));
    context->insert(ChatMessage::create(QStringLiteral("tool"), QString(), QStringLiteral("read_soul"), QStringLiteral("{}"),
                                        QStringLiteral("{\"content\":\"\"}")));
    for (int i = 0; i < 38; ++i) {
        context->insert(ChatMessage::create(i % 2 == 0 ? QStringLiteral("user") : QStringLiteral("assistant"),
                                            QStringLiteral("turn %1").arg(i)));
    }
    ASSERT_TRUE(context->save().has_value());
    const auto history = service->fetchHistory(*context);
    ASSERT_EQ(history.size(), 38u);
    EXPECT_EQ(history.front().text, "turn 0");
    EXPECT_EQ(history.back().text, "turn 37");
}

// Within one send the signature from the first reply goes back with the call in the second
// request. The next send still carries the call, but without the signature.
TEST_F(ChatSend, GeminiThoughtSignaturesLiveForOneSend) {
    storeKey(QStringLiteral("gemini"));
    server.enqueue(ScriptedReply::geminiFunctionCall(QStringLiteral("read_soul"), Json::object(), QStringLiteral("sig-1")));
    server.enqueue(ScriptedReply::geminiText(QStringLiteral("Read it.")));
    send(QStringLiteral("Read my soul"));
    ASSERT_EQ(server.requests().size(), 2);
    const Json second = server.requests()[1].json()["contents"];
    EXPECT_EQ(second[1]["parts"][0]["thoughtSignature"], "sig-1");

    server.enqueue(ScriptedReply::geminiText(QStringLiteral("Sure.")));
    send(QStringLiteral("Thanks"));
    const Json later = server.requests()[2].json()["contents"];
    EXPECT_EQ(later[1]["parts"][0].count("thoughtSignature"), 0u);
    EXPECT_EQ(later[1]["parts"][0]["functionCall"]["name"], "read_soul");
}

TEST_F(ChatSend, ClearingDeletesEveryRowAndTheLastError) {
    send(QStringLiteral("Hi"));  // no key
    ASSERT_TRUE(service->errorMessage().has_value());
    MessageCapture log;
    service->clearHistory();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(service->errorMessage(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("Cleared chat history (1 messages)")));
    service->clearHistory();
    EXPECT_TRUE(log.contains(QStringLiteral("Cleared chat history (0 messages)")));

    send(QStringLiteral("Again"));
    // Set after the send, so the send's own save succeeds and the one failing save is the
    // clearing's.
    context->failNextSavesForTesting(1, QStringLiteral("disk full"));
    service->clearHistory();
    const QString message = service->errorMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Couldn't clear the conversation: ")) && message.contains("disk full"))
        << message.toStdString();
}

TEST(ChatSystemPrompt, IsTheFixedTextWithLinuxNamed) {
    const QString& prompt = chatSystemPrompt();
    EXPECT_EQ(prompt.size(), 3310);
    // An em dash is one UTF-16 unit but three bytes in UTF-8. Eleven of them add 22 bytes, which
    // is the whole gap from 3310 to 3332, so the rest of the text is ASCII.
    EXPECT_EQ(prompt.toUtf8().size(), 3332);
    EXPECT_EQ(prompt.count(QLatin1Char('\n')), 35);
    EXPECT_EQ(prompt.count(QStringLiteral("—")), 11);
    // QString::count counts overlapping matches: a run of four blanks counts as two.
    EXPECT_EQ(prompt.count(QStringLiteral("   ")), 22);
    EXPECT_FALSE(prompt.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are an assistant inside Quorix, a Linux meeting recorder.")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("macOS")));
}

}  // namespace
}  // namespace quorix::test
