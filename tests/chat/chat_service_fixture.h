/*
 * Runs a real chat service in tests, with scripted replies in place of live providers. SetUp
 * redirects settings, keychain and provider addresses and then builds the service; TearDown drops
 * the service first, then the shared state it used. A test stores a key, queues replies on the
 * server, calls send, and then inspects the rows, the error reports and the requests the server
 * recorded. The format table lets one test body run against four provider ids.
 */
#pragma once

#include "chat/chat_service.h"
#include "chat_store_fixture.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "intelligence/llm_provider.h"
#include "model/chat_message.h"
#include "platform/keychain/in_memory_keychain.h"
#include "platform/keychain/keychain_helper.h"
#include "support/provider_server.h"

#include <QCoroTask>

namespace quorix::test {

struct ReportedChatError {
    ReportableError error;
    QString category;
    QVariantMap extras;
};

// The chat service over a real store and context folder, with the user's key in an in-memory
// keychain and every provider's address pointing at one loopback provider server.
class ChatServiceFixture : public ChatStoreFixture {
public:
    // Settings, keychain backend and addresses go in before the service is built, so it meets no
    // state from outside the test.
    void SetUp() override {
        ChatStoreFixture::SetUp();
        AppSettings::useStoreFile(folder.filePath("settings.ini"));
        keychain = std::make_shared<InMemoryKeychain>();
        KeychainHelper::setBackend(keychain);
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        for (const LlmProvider provider : {LlmProvider::claude, LlmProvider::openai, LlmProvider::grok, LlmProvider::gemini}) {
            AppSettings::setValue(SettingsKeys::llmBaseURL(llmProviderId(provider)), server.baseUrl().toString());
        }
        ChatEnvironment environment;
        // Reads the flag at call time, so a test can take the store away after SetUp.
        environment.mainContext = [this] { return storeAvailable ? context : nullptr; };
        environment.contextFiles = [this]() -> const ContextFilesService& { return *files; };
        environment.additionalCaCertificates = server.caCertificates();
        environment.reportError = [this](const ReportableError& error, const QString& category, const QVariantMap& extras) {
            reports.append({error, category, extras});
        };
        service = std::make_unique<ChatService>(environment);
    }

    // The service goes first because its callbacks capture this fixture; the clock is reset for
    // tests that freeze it.
    void TearDown() override {
        service.reset();
        Clock::setShared(nullptr);
        KeychainHelper::setBackend(nullptr);
        AppSettings::useStoreFile(QString());
    }

    // The last call picks the provider: storeKey("openai") writes openai to llm_provider and the
    // key to llm_api_key.openai.
    void storeKey(const QString& provider, const QByteArray& key = "sk-test-key") {
        ASSERT_TRUE(KeychainHelper::saveData(provider.toUtf8(), "llm_provider").has_value());
        ASSERT_TRUE(KeychainHelper::saveData(key, "llm_api_key." + provider).has_value());
    }

    // Blocks in an event loop until the task ends, so the checks after it see a finished send.
    void send(const QString& text) {
        auto sending = service->send(text);
        QCoro::waitFor(sending);
    }

    // Every chat row in the order it was written.
    std::vector<std::shared_ptr<ChatMessage>> rows() {
        FetchDescriptor<ChatMessage> all;
        all.sortBy = {ChatMessage::Fields::createdAt.ascending()};
        auto fetched = context->fetch(all);
        EXPECT_TRUE(fetched.has_value());
        return fetched ? *fetched : std::vector<std::shared_ptr<ChatMessage>>{};
    }

    std::shared_ptr<InMemoryKeychain> keychain;
    ProviderTestServer server;
    std::unique_ptr<ChatService> service;
    QList<ReportedChatError> reports;
};

// One provider id with replies in its wire format.
struct ChatFormat {
    const char* provider;
    // Null for gemini, whose path holds the model name.
    const char* path;
    ScriptedReply (*toolCall)(const QString& name, const nlohmann::ordered_json& input);
    ScriptedReply (*text)(const QString& text);
};

// Needed because geminiFunctionCall also takes a signature, so its address doesn't fit the
// two-parameter toolCall pointer; a pointer can't carry default arguments.
inline ScriptedReply geminiCall(const QString& name, const nlohmann::ordered_json& input) {
    return ScriptedReply::geminiFunctionCall(name, input);
}

inline const std::vector<ChatFormat>& chatFormats() {
    static const std::vector<ChatFormat> formats = {
        {"claude", "/v1/messages", &ScriptedReply::claudeToolUse, &ScriptedReply::claudeText},
        {"openai", "/v1/chat/completions", &ScriptedReply::openAIToolCall, &ScriptedReply::openAIText},
        {"grok", "/v1/chat/completions", &ScriptedReply::openAIToolCall, &ScriptedReply::openAIText},
        {"gemini", nullptr, &geminiCall, &ScriptedReply::geminiText},
    };
    return formats;
}

}  // namespace quorix::test
