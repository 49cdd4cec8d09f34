/*
 * Builds requests from one shared prompt and compares them with tables of literal expectations:
 * address, ordered headers and JSON body for each provider. withModel() supplies the model for a
 * case, while toolWith() and headersOf() build the expected values. A second table feeds
 * buildProviderRequest() with base addresses and model ids that it must refuse or join correctly.
 * The last two tests cover its inputs: base addresses read from the settings, and provider ids
 * turned into enum values.
 */
#include "intelligence/provider_request.h"

#include "core/app_settings.h"
#include "intelligence/provider_tool.h"
#include "intelligence/summary_prompt.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// The model is left empty because each case sets its own through withModel(). The other values
// differ from one another, so a field that lands in the wrong place in a request shows up in the
// comparison.
const ProviderPrompt prompt{QString(), QStringLiteral("sk-secret"), QStringLiteral("SYSTEM"), QStringLiteral("USER")};

ProviderPrompt withModel(const char* model) {
    ProviderPrompt p = prompt;
    p.model = QString::fromUtf8(model);
    return p;
}

// The tool definition is the same for the four providers except for the member that holds the
// schema: "input_schema" for Claude, "parameters" for the others.
nlohmann::json toolWith(const char* schemaKey) {
    nlohmann::json tool = {{"name", "finalize_summary"},
                           {"description", "Produce a structured meeting summary with decisions, action items, and follow-up topics."}};
    // Going through text gives a plain nlohmann::json, whatever JSON type summaryToolSchema()
    // returns, so it can be nested in the expected bodies.
    tool[schemaKey] = nlohmann::json::parse(summaryToolSchema().dump());
    return tool;
}

// Keeps the order of the list. QList compares element by element, so the expected headers must
// stand in the order in which the request carries them.
QList<std::pair<QByteArray, QByteArray>> headersOf(std::initializer_list<std::pair<const char*, const char*>> list) {
    QList<std::pair<QByteArray, QByteArray>> headers;
    for (const auto& [name, value] : list) headers.append({QByteArray(name), QByteArray(value)});
    return headers;
}

TEST(ProviderRequest, EachProviderGetsItsOwnWireFormat) {
    struct Case {
        const char* name;
        LlmProvider provider;
        const char* model;
        const char* url;
        QList<std::pair<QByteArray, QByteArray>> headers;
        nlohmann::json body;
    };
    // In nlohmann's initializer lists, braces holding only string-and-value pairs become an object
    // and other braces an array, so {toolWith(...)} is an array with one tool. The bodies differ
    // in small ways: "thinking" is present for the first Claude model and absent for the second,
    // the token limit is "max_completion_tokens" for OpenAI but "max_tokens" for Grok, and Gemini
    // carries the model in the address instead of the body.
    const Case cases[] = {
        {"claude thinking model", LlmProvider::claude, "claude-opus-5", "https://api.anthropic.com/v1/messages",
         headersOf({{"Content-Type", "application/json"}, {"x-api-key", "sk-secret"}, {"anthropic-version", "2023-06-01"}}),
         {{"model", "claude-opus-5"},
          {"max_tokens", 8192},
          {"system", "SYSTEM"},
          {"tools", {toolWith("input_schema")}},
          {"messages", {{{"role", "user"}, {"content", "USER"}}}},
          {"thinking", {{"type", "adaptive"}}}}},
        {"claude without thinking", LlmProvider::claude, "claude-haiku-4-5", "https://api.anthropic.com/v1/messages",
         headersOf({{"Content-Type", "application/json"}, {"x-api-key", "sk-secret"}, {"anthropic-version", "2023-06-01"}}),
         {{"model", "claude-haiku-4-5"},
          {"max_tokens", 8192},
          {"system", "SYSTEM"},
          {"tools", {toolWith("input_schema")}},
          {"messages", {{{"role", "user"}, {"content", "USER"}}}}}},
        {"openai", LlmProvider::openai, "gpt-6-sol", "https://api.openai.com/v1/chat/completions",
         headersOf({{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-secret"}}),
         {{"model", "gpt-6-sol"},
          {"messages", {{{"role", "system"}, {"content", "SYSTEM"}}, {{"role", "user"}, {"content", "USER"}}}},
          {"tools", {{{"type", "function"}, {"function", toolWith("parameters")}}}},
          {"max_completion_tokens", 8192},
          {"tool_choice", {{"type", "function"}, {"function", {{"name", "finalize_summary"}}}}}}},
        {"grok", LlmProvider::grok, "grok-4.7", "https://api.x.ai/v1/chat/completions",
         headersOf({{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-secret"}}),
         {{"model", "grok-4.7"},
          {"messages", {{{"role", "system"}, {"content", "SYSTEM"}}, {{"role", "user"}, {"content", "USER"}}}},
          {"tools", {{{"type", "function"}, {"function", toolWith("parameters")}}}},
          {"max_tokens", 8192},
          {"tool_choice", {{"type", "function"}, {"function", {{"name", "finalize_summary"}}}}}}},
        {"gemini", LlmProvider::gemini, "gemini-3.8-flash",
         "https://generativelanguage.googleapis.com/v1beta/models/gemini-3.8-flash:generateContent",
         headersOf({{"Content-Type", "application/json"}, {"x-goog-api-key", "sk-secret"}}),
         {{"system_instruction", {{"parts", {{{"text", "SYSTEM"}}}}}},
          {"contents", {{{"role", "user"}, {"parts", {{{"text", "USER"}}}}}}},
          {"tools", {{{"function_declarations", {toolWith("parameters")}}}}},
          {"generationConfig", {{"maxOutputTokens", 8192}}}}},
    };
    for (const Case& c : cases) {
        const auto request = buildProviderRequest(c.provider, ProviderEndpoints{}, withModel(c.model), summaryTool());
        ASSERT_TRUE(request.has_value()) << c.name;
        EXPECT_EQ(request->url.toString().toStdString(), c.url) << c.name;
        EXPECT_EQ(request->headers, c.headers) << c.name;
        // Parsing the body first makes the comparison independent of member order and whitespace.
        // An extra or missing member still fails it.
        EXPECT_EQ(nlohmann::json::parse(request->body.toStdString()), c.body) << c.name;
    }
}

TEST(ProviderRequest, AddressesThatCannotBeFormedAreInvalidResponses) {
    struct Case {
        const char* name;
        const char* base;
        LlmProvider provider;
        const char* model;
        const char* url;  // nullptr: refused
    };
    // Plain http is accepted for loopback and localhost and refused for remote hosts; the
    // look-alike row shows that the host has to match as a whole, not by its beginning. A base
    // path is kept and its closing slash isn't doubled: "/anthropic/" gives
    // "/anthropic/v1/messages". In the two Gemini rows the model id is part of the path, so ".."
    // or "?" in it could change which address is called.
    const Case cases[] = {
        {"plain http to a remote host", "http://api.anthropic.com", LlmProvider::claude, "claude-opus-5", nullptr},
        {"plain http to loopback", "http://127.0.0.1:8080", LlmProvider::claude, "claude-opus-5",
         "http://127.0.0.1:8080/v1/messages"},
        {"plain http to localhost", "http://localhost:9", LlmProvider::openai, "gpt-6-sol",
         "http://localhost:9/v1/chat/completions"},
        {"plain http to a look-alike of localhost", "http://localhost.example.com", LlmProvider::grok, "grok-4.7", nullptr},
        {"plain http to IPv6 loopback", "http://[::1]:8080", LlmProvider::grok, "grok-4.7",
         "http://[::1]:8080/v1/chat/completions"},
        {"credentials in the address", "https://user:pw@api.anthropic.com", LlmProvider::claude, "claude-opus-5", nullptr},
        {"ftp", "ftp://example.com", LlmProvider::grok, "grok-4.7", nullptr},
        {"no host", "https://", LlmProvider::claude, "claude-opus-5", nullptr},
        {"base with a path", "https://gateway.example.com/anthropic/", LlmProvider::claude, "claude-opus-5",
         "https://gateway.example.com/anthropic/v1/messages"},
        {"model id that leaves the path", "https://generativelanguage.googleapis.com", LlmProvider::gemini,
         "../../v1/files", nullptr},
        {"model id with a query", "https://generativelanguage.googleapis.com", LlmProvider::gemini, "gemini?x=1", nullptr},
    };
    for (const Case& c : cases) {
        ProviderEndpoints endpoints;
        // The same base goes to the four providers, so a row works whichever member its provider
        // reads.
        endpoints.anthropic = endpoints.openai = endpoints.xai = endpoints.gemini = QUrl(QString::fromUtf8(c.base));
        const auto request = buildProviderRequest(c.provider, endpoints, withModel(c.model), summaryTool());
        if (c.url == nullptr) {
            // error() may be read only when there is no value, so this check has to end the test
            // first.
            ASSERT_FALSE(request.has_value()) << c.name;
            EXPECT_EQ(request.error(), SummarizationError::invalidResponse()) << c.name;
        } else {
            ASSERT_TRUE(request.has_value()) << c.name;
            EXPECT_EQ(request->url.toString().toStdString(), c.url) << c.name;
        }
    }
}

TEST(ProviderEndpoints, SettingsOverrideTheRealHosts) {
    QTemporaryDir folder;
    AppSettings::useStoreFile(folder.filePath("settings.ini"));
    AppSettings::setValue(SettingsKeys::llmBaseURL(QStringLiteral("grok")), QStringLiteral("https://127.0.0.1:4443"));
    const ProviderEndpoints endpoints = ProviderEndpoints::fromSettings();
    // The endpoints are already held in a value, so the store file can be let go before the
    // checks. It was set through a static call, while the folder it lies in is deleted when this
    // test ends.
    AppSettings::useStoreFile({});
    EXPECT_EQ(endpoints.baseFor(LlmProvider::grok), QUrl("https://127.0.0.1:4443"));
    // The override is stored under the grok id alone, so the other providers keep their defaults.
    EXPECT_EQ(endpoints.baseFor(LlmProvider::openai), QUrl("https://api.openai.com"));
    EXPECT_EQ(endpoints.baseFor(LlmProvider::claude), QUrl("https://api.anthropic.com"));
    EXPECT_EQ(endpoints.baseFor(LlmProvider::gemini), QUrl("https://generativelanguage.googleapis.com"));
}

TEST(LlmProvider, OnlyTheFourExactIdsAreKnown) {
    EXPECT_EQ(llmProviderFromId("claude"), LlmProvider::claude);
    EXPECT_EQ(llmProviderFromId("openai"), LlmProvider::openai);
    EXPECT_EQ(llmProviderFromId("grok"), LlmProvider::grok);
    EXPECT_EQ(llmProviderFromId("gemini"), LlmProvider::gemini);
    // Matching is by exact text: a capital letter, a trailing space and the empty string are each
    // refused rather than normalised.
    for (const char* id : {"Claude", "", "mistral", "claude "}) {
        EXPECT_FALSE(llmProviderFromId(QString::fromUtf8(id)).has_value()) << id;
    }
    EXPECT_EQ(SummarizationError::unsupportedProvider("mistral").localizedDescription(),
              QStringLiteral("Unknown AI provider \"mistral\". Choose Claude, OpenAI, Gemini or Grok in Settings → AI & Transcription."));
}

}  // namespace
}  // namespace quorix
