// The chat's request bodies in the three wire formats (compared as JSON: member order free, the
// made-up tool-call ids matched by pairing) and the readers of the three reply formats.
#include "chat/chat_requests.h"
#include "chat/chat_tools.h"
#include "core/credential_check.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

using Ordered = nlohmann::ordered_json;
using Json = nlohmann::json;  // member order free

// The turn builders fill ChatTurn by position: id, role, text, tool name, tool input, tool result,
// thought signature. Plain turns leave the last four empty.
ChatTurn user(const QString& text) { return ChatTurn{QUuid::createUuid(), QStringLiteral("user"), text, {}, {}, {}, {}}; }
ChatTurn answer(const QString& text) { return ChatTurn{QUuid::createUuid(), QStringLiteral("assistant"), text, {}, {}, {}, {}}; }
// A tool call is an assistant turn with a tool name and its input as JSON text. The turn stores no
// call id of a provider, which is why the request bodies contain made-up ones.
ChatTurn call(const QString& text, const QString& tool, const QString& input, std::optional<QString> signature = {}) {
    return ChatTurn{QUuid::createUuid(), QStringLiteral("assistant"), text, tool, input, {}, std::move(signature)};
}
// A result is a turn with the role "tool", no text of its own and the JSON in the result member.
// It names its tool but carries no reference to the call it answers, so pairing depends on its
// place in the history.
ChatTurn result(const QString& tool, const std::optional<QString>& json) {
    return ChatTurn{QUuid::createUuid(), QStringLiteral("tool"), QString(), tool, QStringLiteral("{}"), json, {}};
}

// The body with every made-up id replaced by ID1, ID2, … in order of first appearance; each id
// must have the format's prefix and 32 lower-case hex digits.
Json normalisedIDs(const Ordered& body, const char* prefix) {
    // Working on the dumped text finds an id wherever it stands, in the call or in the result. An
    // id with another prefix or length is not matched, stays as it is and makes the comparison
    // fail.
    std::string text = body.dump();
    const QRegularExpression id(QStringLiteral("%1[0-9a-f]{32}").arg(QLatin1String(prefix)));
    QString qtext = QString::fromStdString(text);
    QStringList seen;
    for (auto it = id.globalMatch(qtext); it.hasNext();) {
        const QString found = it.next().captured(0);
        // Each id is listed once, at its first appearance. A call and its result that share an id
        // therefore both become ID1, whereas a result with a different id would become ID2 and not
        // equal the expected body.
        if (!seen.contains(found)) seen << found;
    }
    for (int i = 0; i < seen.size(); ++i) qtext.replace(seen[i], QStringLiteral("ID%1").arg(i + 1));
    // Parsing into Json drops the member order that Ordered kept, so the comparison depends on
    // content alone.
    return Json::parse(qtext.toStdString());
}

// Built once and shared by the tests, and const so that none can change it for another. A test
// that needs a variation takes a copy first, as the Gemini test does.
const std::vector<ChatTurn>& standardHistory() {
    static const std::vector<ChatTurn> history = {user(QStringLiteral("Hi")),
                                                  call(QStringLiteral("Let me check."), QStringLiteral("read_soul"), QStringLiteral("{}")),
                                                  result(QStringLiteral("read_soul"), QStringLiteral("{\"content\":\"x\"}")),
                                                  answer(QStringLiteral("Done.")),
                                                  user(QStringLiteral("Thanks"))};
    return history;
}

// Only builds a request and sends nothing, so the local address merely has to be a valid base for
// the URL. All four endpoints share it, which leaves the path as the part of the URL that tells
// the providers apart.
std::expected<ProviderRequest, ChatServiceError> build(LlmProvider provider, const std::vector<ChatTurn>& history,
                                                       const QString& model = QStringLiteral("m-1")) {
    ProviderEndpoints endpoints;
    endpoints.anthropic = endpoints.openai = endpoints.xai = endpoints.gemini = QUrl(QStringLiteral("https://127.0.0.1:9"));
    return buildChatRequest(provider, endpoints, QStringLiteral("key-1"), model, QStringLiteral("SYSTEM"), history);
}

// Keeps the member order of the body. Text that is not JSON makes the parse throw, which
// GoogleTest reports as a failure of the test.
Ordered bodyOf(const ProviderRequest& request) { return Ordered::parse(request.body.toStdString()); }

TEST(ChatRequestBodies, AnthropicMessagesPairEachResultWithItsCall) {
    const auto request = build(LlmProvider::claude, standardHistory());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->url.path(), "/v1/messages");
    // nlohmann reads a brace list of pairs that start with a string as an object. The additional
    // braces around a single content block are what make it an array with one element. The tools
    // are dumped and parsed again to turn them into the type without member order, and are
    // compared with what ChatTools returns, not with a copy written here.
    const Json expected = {
        {"model", "m-1"},
        {"max_tokens", 8192},
        {"system", "SYSTEM"},
        {"tools", Json::parse(ChatTools::anthropicTools().dump())},
        {"messages",
         {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Hi"}}}}},
          {{"role", "assistant"},
           {"content", {{{"type", "text"}, {"text", "Let me check."}},
                        {{"type", "tool_use"}, {"id", "ID1"}, {"name", "read_soul"}, {"input", Json::object()}}}}},
          {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", "ID1"}, {"content", "{\"content\":\"x\"}"}}}}},
          {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Done."}}}}},
          {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Thanks"}}}}}}}};
    EXPECT_EQ(normalisedIDs(bodyOf(*request), "toolu_"), expected);
    // Starts false, so a request without the version header fails as well as one with another
    // value.
    bool sawVersion = false;
    for (const auto& [name, value] : request->headers) {
        if (name == "anthropic-version") sawVersion = value == "2023-06-01";
        // The key must not travel in an Authorization header for this provider. The comparison is
        // exact, including upper and lower case.
        EXPECT_NE(name, "Authorization");
    }
    EXPECT_TRUE(sawVersion);
}

TEST(ChatRequestBodies, ChatCompletionsCarryTheSystemMessageAndCallIds) {
    // Both providers use the same path and messages. The system text is the first message here
    // instead of a member of its own, and the tool arguments are a string holding JSON ("{}"), not
    // an object.
    for (const LlmProvider provider : {LlmProvider::openai, LlmProvider::grok}) {
        const auto request = build(provider, standardHistory());
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->url.path(), "/v1/chat/completions");
        Json expected = {
            {"model", "m-1"},
            {"tools", Json::parse(ChatTools::openAITools().dump())},
            {"messages",
             {{{"role", "system"}, {"content", "SYSTEM"}},
              {{"role", "user"}, {"content", "Hi"}},
              {{"role", "assistant"},
               {"content", "Let me check."},
               {"tool_calls", {{{"id", "ID1"}, {"type", "function"}, {"function", {{"name", "read_soul"}, {"arguments", "{}"}}}}}}},
              {{"role", "tool"}, {"tool_call_id", "ID1"}, {"content", "{\"content\":\"x\"}"}},
              {{"role", "assistant"}, {"content", "Done."}},
              {{"role", "user"}, {"content", "Thanks"}}}}};
        // The name of the token limit is the one difference between the two bodies, so it is added
        // after the shared part.
        expected[provider == LlmProvider::openai ? "max_completion_tokens" : "max_tokens"] = 8192;
        EXPECT_EQ(normalisedIDs(bodyOf(*request), "call_"), expected) << llmProviderId(provider).toStdString();
    }
}

TEST(ChatRequestBodies, GeminiContentsAnswerCallsByName) {
    std::vector<ChatTurn> history = standardHistory();
    // Only the call gets a signature. It has to come back next to functionCall in the same part,
    // not inside it.
    history[1].thoughtSignature = QStringLiteral("sig-1");
    const auto request = build(LlmProvider::gemini, history, QStringLiteral("gemini-x"));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->url.path(), "/v1beta/models/gemini-x:generateContent");
    // Call and result are paired by the tool's name, so there are no made-up ids to normalise and
    // the body is compared directly. The result is sent as the object {"content": "x"}, not as a
    // string that contains it.
    const Json expected = {
        {"system_instruction", {{"parts", {{{"text", "SYSTEM"}}}}}},
        {"contents",
         {{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}},
          {{"role", "model"},
           {"parts", {{{"text", "Let me check."}},
                      {{"functionCall", {{"name", "read_soul"}, {"args", Json::object()}}}, {"thoughtSignature", "sig-1"}}}}},
          {{"role", "user"}, {"parts", {{{"functionResponse", {{"name", "read_soul"}, {"response", {{"content", "x"}}}}}}}}},
          {{"role", "model"}, {"parts", {{{"text", "Done."}}}}},
          {{"role", "user"}, {"parts", {{{"text", "Thanks"}}}}}}},
        {"tools", {{{"function_declarations", Json::parse(ChatTools::geminiFunctionDeclarations().dump())}}}},
        {"generationConfig", {{"maxOutputTokens", 8192}}}};
    EXPECT_EQ(Json::parse(request->body.toStdString()), expected);
    // The model name becomes part of the URL path, where "../models/x" could change which path is
    // requested. Building must fail instead of passing it on.
    EXPECT_FALSE(build(LlmProvider::gemini, history, QStringLiteral("../models/x")).has_value());
}

TEST(ChatRequestBodies, EdgeHistories) {
    // Two user turns in a row; a call without text whose input is no object; a result with no call before it.
    const std::vector<ChatTurn> history = {result(QStringLiteral("read_soul"), QStringLiteral("[1,2]")),
                                           user(QStringLiteral("One")), user(QStringLiteral("Two")),
                                           call(QString(), QStringLiteral("write_soul"), QStringLiteral("not json")),
                                           result(QStringLiteral("write_soul"), QStringLiteral("\"text\"")),
                                           answer(QString())};
    // Six turns become three messages: "One" and "Two" share the first, the call is the second and
    // its result the third. The result at the start has no call to answer and is left out, as is
    // the empty answer at the end. The call has no text, so its content holds the tool block
    // alone, and an input that is not an object is replaced by {}.
    const Ordered anthropic = bodyOf(*build(LlmProvider::claude, history))["messages"];
    // The index operator of a const JSON value does not check its range, so the size has to be
    // asserted before the elements are read. The same holds for the two other formats below.
    ASSERT_EQ(anthropic.size(), 3u) << anthropic.dump();
    EXPECT_EQ(anthropic[0]["content"].size(), 2u);
    EXPECT_EQ(anthropic[1]["content"].size(), 1u);
    EXPECT_EQ(anthropic[1]["content"][0]["input"], Ordered::object());
    EXPECT_EQ(anthropic[2]["content"][0]["content"], "\"text\"");

    const Ordered completions = bodyOf(*build(LlmProvider::openai, history))["messages"];
    // The system message, "One", "Two", the call and its result make five: user turns in a row are
    // not merged in this format. The call is therefore at index 3.
    ASSERT_EQ(completions.size(), 5u) << completions.dump();
    // Arguments are a string in this format, so input that is not JSON goes through unchanged
    // instead of becoming {}.
    EXPECT_EQ(completions[3]["tool_calls"][0]["function"]["arguments"], "not json");
    // A call without text leaves the member out instead of sending an empty string.
    EXPECT_FALSE(completions[3].contains("content"));

    const Ordered gemini = bodyOf(*build(LlmProvider::gemini, history))["contents"];
    // Here the leading result is kept, since it needs no call id, and the two user turns stay
    // separate. The call is the fourth and last entry, so neither the bare string result nor the
    // empty answer adds one after it.
    ASSERT_EQ(gemini.size(), 4u) << gemini.dump();
    // A response has to be an object, so an array is wrapped: [1,2] becomes {"items": [1,2]}.
    EXPECT_EQ(gemini[0]["parts"][0]["functionResponse"]["response"], (Ordered{{"items", {1, 2}}}));
    EXPECT_EQ(gemini[3]["parts"][0]["functionCall"]["args"], Ordered::object());
}

TEST(ChatRequestBodies, AKeyThatCannotGoIntoAHeaderIsRefusedForEveryProvider) {
    ProviderEndpoints endpoints;
    endpoints.anthropic = endpoints.openai = endpoints.xai = endpoints.gemini = QUrl(QStringLiteral("https://127.0.0.1:9"));
    // Calls buildChatRequest directly because build() has a fixed key. The keys hold a newline at
    // the end, a line break followed by a second header, and a tab in the middle, so neither the
    // position nor the kind of control character may matter.
    for (const LlmProvider provider : {LlmProvider::claude, LlmProvider::openai, LlmProvider::grok, LlmProvider::gemini}) {
        for (const QString& key : {QStringLiteral("key-1\n"), QStringLiteral("key-1\r\nX-Injected: 1"), QStringLiteral("ke\ty")}) {
            SCOPED_TRACE(key.toStdString());
            const auto request = buildChatRequest(provider, endpoints, key, QStringLiteral("m-1"), QStringLiteral("SYSTEM"),
                                                  standardHistory());
            ASSERT_FALSE(request.has_value());
            EXPECT_EQ(request.error().kind(), ChatServiceError::Kind::unusableAPIKey);
            // The user sees the same wording as apiKeyProblem gives for this key. Should that
            // function find no problem, the expected text is empty and the check fails on any
            // other message.
            EXPECT_EQ(request.error().errorDescription(), apiKeyProblem(key).value_or(QString()));
        }
    }
    // The same history with an ordinary key does build, which shows that the refusals above come
    // from the key and not from the rest of the input.
    EXPECT_TRUE(build(LlmProvider::claude, standardHistory()).has_value());
}

struct ReplyCase {
    const char* name;
    LlmProvider provider;
    const char* body;
    const char* text;          // expected reply text, or the parse detail when `fails`
    const char* toolName;      // empty: no tool call
    const char* toolInput;
    bool fails = false;
    const char* signature = "";
};

class ChatReplyReading : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ChatReplyReading, ReadsTextAndTheFirstToolCall) {
    const ReplyCase& c = GetParam();
    const auto reply = parseChatReply(c.provider, QByteArray(c.body));
    // A failed reply has no value to look at, so this branch compares the message and returns
    // before anything below reads the reply.
    if (c.fails) {
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().errorDescription(), QString::fromUtf8(c.text));
        return;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error().errorDescription().toStdString();
    EXPECT_EQ(reply->text, QString::fromUtf8(c.text));
    // An empty tool name means that no call may be reported. Returning here also keeps the empty
    // toolInput of such rows away from the JSON parser, which would throw on it.
    if (QByteArray(c.toolName).isEmpty()) {
        EXPECT_FALSE(reply->toolCall.has_value());
        return;
    }
    ASSERT_TRUE(reply->toolCall.has_value());
    EXPECT_EQ(reply->toolCall->name, QString::fromUtf8(c.toolName));
    EXPECT_EQ(reply->toolCall->input, Ordered::parse(c.toolInput));
    // A missing signature and an empty one both count as empty here, so rows without a signature
    // can rely on the default.
    EXPECT_EQ(reply->toolCall->thoughtSignature.value_or(QString()), QString::fromUtf8(c.signature));
}

// Several texts are joined with a line break ("a" and "b" give "a\nb"), and of several calls the
// first wins. A call whose input is unusable, such as "x" or "{oops", is dropped while the reply
// itself still succeeds. Failures come in two kinds: a body that is not JSON gives the general
// message, and JSON of the wrong shape gives one that names what was absent. Gemini's signature is
// read from the part that holds the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatReplyReading,
    ::testing::Values(
        ReplyCase{"claudeTexts", LlmProvider::claude,
                  R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "a\nb", "", ""},
        ReplyCase{"claudeTwoCalls", LlmProvider::claude,
                  R"({"content":[{"type":"tool_use","id":"x","name":"read_soul","input":{}},{"type":"tool_use","name":"write_soul","input":{"content":""}}]})",
                  "", "read_soul", "{}"},
        ReplyCase{"claudeCallWithoutObjectInput", LlmProvider::claude,
                  R"({"content":[{"type":"tool_use","name":"read_soul","input":"x"}]})", "", "", ""},
        ReplyCase{"claudeNoContent", LlmProvider::claude, R"({"content":"x"})",
                  "Couldn't parse AI response: No content blocks in Claude response", "", "", true},
        ReplyCase{"claudeNotJson", LlmProvider::claude, "<html>", "Chat request failed. Please try again.", "", "", true},
        ReplyCase{"openAICall", LlmProvider::openai,
                  R"({"choices":[{"message":{"content":"hm","tool_calls":[{"function":{"name":"read_summary","arguments":"{\"meetingID\":\"A\"}"}},{"function":{"name":"read_soul","arguments":"{}"}}]}}]})",
                  "hm", "read_summary", R"({"meetingID":"A"})"},
        ReplyCase{"openAIBadArguments", LlmProvider::grok,
                  R"({"choices":[{"message":{"content":null,"tool_calls":[{"function":{"name":"read_soul","arguments":"{oops"}}]}}]})",
                  "", "", ""},
        ReplyCase{"openAINoChoices", LlmProvider::openai, R"({"choices":[]})",
                  "Couldn't parse AI response: No choices in OpenAI response", "", "", true},
        ReplyCase{"geminiCallWithSignature", LlmProvider::gemini,
                  R"({"candidates":[{"content":{"parts":[{"text":"x"},{"functionCall":{"name":"read_soul","args":{}},"thoughtSignature":"s"},{"functionCall":{"name":"write_soul","args":{}}}]}}]})",
                  "x", "read_soul", "{}", false, "s"},
        ReplyCase{"geminiNoParts", LlmProvider::gemini, R"({"candidates":[{"content":{}}]})",
                  "Couldn't parse AI response: No candidates in Gemini response", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix::test
