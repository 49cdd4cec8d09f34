/*
 * Pins the texts users see when a provider call fails and the way a summary is taken out of each
 * provider's reply. Status codes and raw bodies are turned into messages first, then whole replies
 * go through parseSummaryReply, and last the error type's own descriptions are compared. Expected
 * messages are written out in full, so rewording one means changing its row here.
 */
#include "intelligence/provider_reply.h"

#include "intelligence/summary_reply.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(ProviderHTTPErrorMessage, EachStatusRowHasItsText) {
    // The letters change at the 200-character limit, so a cut that is too long lets a "b" through
    // and one that is too short loses an "a".
    const QString longBody = QString(200, QLatin1Char('a')) + QString(100, QLatin1Char('b'));
    struct Case {
        int status;
        const char* provider;
        QString body;
        QString expected;
    };
    // 401 and 403 share one text, and 500 and 599 both count as server errors; these rows and 429
    // must not show the body. Other statuses quote it, even 201. The last row has 201 accented
    // letters of two QChars each: the cut keeps 200 letters, or 400 QChars, where counting QChars
    // would keep only 100.
    const Case cases[] = {
        {401, "Claude", "ignored", "Claude API key is invalid or expired. Update your key in Settings."},
        {403, "OpenAI", "ignored", "OpenAI API key is invalid or expired. Update your key in Settings."},
        {429, "Grok", "ignored", "Grok rate limit exceeded. Wait a few minutes or check your plan."},
        {500, "Gemini", "ignored", "Gemini server error (500). Try again in a moment."},
        {599, "Claude", "", "Claude server error (599). Try again in a moment."},
        {404, "Gemini", longBody, "Gemini API error 404: " + QString(200, QLatin1Char('a'))},
        {201, "Claude", "created", "Claude API error 201: created"},
        {400, "OpenAI", QStringLiteral("e\u0301").repeated(201), "OpenAI API error 400: " + QStringLiteral("e\u0301").repeated(200)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(providerHTTPErrorMessage(c.status, QString::fromUtf8(c.provider), c.body), c.expected) << c.status;
    }
}

TEST(ProviderReplyBodyText, BytesThatAreNotUtf8ReadAsUnknownError) {
    EXPECT_EQ(providerReplyBodyText(QByteArray("caf\xc3\xa9")), QStringLiteral("café"));
    // The length is given because the bytes include a zero, at which the one-argument constructor
    // would stop. One invalid byte discards the whole body, so the readable "oops" is not kept.
    EXPECT_EQ(providerReplyBodyText(QByteArray("\xff\xfe\x00oops", 7)), QStringLiteral("Unknown error"));
}

// Each row sets either summary or error and leaves the other null; the loop looks at summary to
// decide which outcome to check.
struct ReplyCase {
    const char* name;
    LlmProvider provider;
    const char* body;
    const char* summary;  // expected summary, or nullptr when an error is expected
    const char* error;
};

// Claude and Gemini replies may fall back to text, with several blocks joined by a line break, but
// a call wins wherever it stands. Claude's tool must be named finalize_summary, while Gemini's
// function may have any name. The OpenAI format, also used for Grok, needs a tool call and refuses
// plain text.
TEST(SummaryReply, ReadsEachProvidersFormat) {
    // Three kinds of failure are kept apart. A reply of the wrong shape gets the provider's own
    // message, such as Claude content ["x"]. A reply of the right shape with nothing in it, such
    // as [] or blank text, is an empty summary. Text that is not JSON gets the format message.
    // OpenAI arguments are JSON inside a string and are decoded a second time, so "[1]" is a wrong
    // shape but "{oops" is not JSON.
    const ReplyCase cases[] = {
        {"claude tool named differently falls back to text", LlmProvider::claude,
         R"({"content": [{"type": "tool_use", "name": "other", "input": {"summary": "no"}}, {"type": "text", "text": "From text"}]})",
         "From text", nullptr},
        {"claude tool block wins over text", LlmProvider::claude,
         R"({"content": [{"type": "text", "text": "Preamble"}, {"type": "tool_use", "name": "finalize_summary", "input": {"summary": "From tool"}}]})",
         "From tool", nullptr},
        {"claude text blocks are joined", LlmProvider::claude,
         R"({"content": [{"type": "text", "text": "One"}, {"type": "text", "text": "Two"}]})", "One\nTwo", nullptr},
        {"claude tool input that is not an object", LlmProvider::claude,
         R"({"content": [{"type": "tool_use", "name": "finalize_summary", "input": "x"}]})", nullptr,
         "Failed to parse summary: Provider returned an empty summary"},
        {"claude empty content", LlmProvider::claude, R"({"content": []})", nullptr,
         "Failed to parse summary: Provider returned an empty summary"},
        {"claude content of another kind", LlmProvider::claude, R"({"content": ["x"]})", nullptr,
         "Failed to parse summary: No content in Claude response"},
        {"claude top level array", LlmProvider::claude, R"([1])", nullptr,
         "Failed to parse summary: No content in Claude response"},
        {"openai tool call", LlmProvider::openai,
         R"({"choices": [{"message": {"tool_calls": [{"function": {"name": "x", "arguments": "{\"summary\": \"Tool\"}"}}]}}]})",
         "Tool", nullptr},
        {"openai text only", LlmProvider::openai, R"({"choices": [{"message": {"content": "Plain"}}]})", nullptr,
         "Failed to parse summary: Could not parse OpenAI tool call response"},
        {"openai arguments not an object", LlmProvider::grok,
         R"({"choices": [{"message": {"tool_calls": [{"function": {"arguments": "[1]"}}]}}]})", nullptr,
         "Failed to parse summary: Could not parse OpenAI tool call response"},
        {"openai arguments not json", LlmProvider::grok,
         R"({"choices": [{"message": {"tool_calls": [{"function": {"arguments": "{oops"}}]}}]})", nullptr,
         "The data couldn't be read because it isn't in the correct format."},
        {"openai no choices", LlmProvider::openai, R"({"choices": []})", nullptr,
         "Failed to parse summary: Could not parse OpenAI tool call response"},
        {"gemini call in the second part", LlmProvider::gemini,
         R"({"candidates": [{"content": {"parts": [{"text": "Intro"}, {"functionCall": {"name": "any", "args": {"summary": "Call"}}}]}}]})",
         "Call", nullptr},
        {"gemini text parts", LlmProvider::gemini,
         R"({"candidates": [{"content": {"parts": [{"text": "A"}, {"text": "B"}]}}]})", "A\nB", nullptr},
        {"gemini blank text", LlmProvider::gemini, R"({"candidates": [{"content": {"parts": [{"text": "  "}]}}]})",
         nullptr, "Failed to parse summary: Provider returned an empty summary"},
        {"gemini without content", LlmProvider::gemini, R"({"candidates": [{"finishReason": "SAFETY"}]})", nullptr,
         "Failed to parse summary: Could not parse Gemini response"},
        {"body not json", LlmProvider::gemini, "<html>", nullptr,
         "The data couldn't be read because it isn't in the correct format."},
    };
    for (const ReplyCase& c : cases) {
        const auto result = parseSummaryReply(c.provider, QByteArray(c.body));
        if (c.summary != nullptr) {
            // Checked before result is read through on the next line; the error text is built only
            // if the check fails.
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().localizedDescription().toStdString();
            EXPECT_EQ(result->summary, QString::fromUtf8(c.summary)) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().localizedDescription(), QString::fromUtf8(c.error)) << c.name;
        }
    }
}

// An error can carry text from the server or the network layer, such as a quoted body or a host
// name. reportable() and publicDescription() must drop that text and keep only the number and the
// kind of failure, while localizedDescription() gives the wording for the user.
TEST(SummarizationError, ReportedAndLoggedFormsKeepOnlyStatusAndKind) {
    const auto quoted = SummarizationError::apiError("Claude API error 404: {\"secret\": 1}", 404);
    EXPECT_EQ(quoted.reportable(), SummarizationError::apiFailed(404));
    EXPECT_EQ(quoted.publicDescription(), QStringLiteral("HTTP status 404"));
    EXPECT_EQ(SummarizationError::transferFailed(99, "Host api.example.com not found").publicDescription(),
              QStringLiteral("transfer failed (network error 99)"));
    // The transfer error number moves into the status place of the reportable form, so this 5 is a
    // network error code and not an HTTP status.
    EXPECT_EQ(SummarizationError::transferFailed(5, "timed out").reportable(), SummarizationError::apiFailed(5));
    // Invalid JSON has no number to keep, so its reportable form is the plain network failure and
    // the detail "bad" is dropped.
    EXPECT_EQ(SummarizationError::invalidJson("bad").reportable(), SummarizationError::networkFailed());
    EXPECT_EQ(SummarizationError::apiFailed(503).localizedDescription(), QStringLiteral("LLM API request failed (HTTP 503)"));
    EXPECT_EQ(SummarizationError::noAPIKey().localizedDescription(),
              QStringLiteral("No API key configured. Add your API key in Settings."));
    EXPECT_EQ(SummarizationError::networkFailed().localizedDescription(), QStringLiteral("LLM API network request failed"));
}

}  // namespace
}  // namespace quorix
