/*
 * Checks the order in which the provider and its API key are looked up: the keychain first, then
 * the setting, then Claude as the default. keychainOf() replaces the keychain with a map, and each
 * case pairs it with its own settings file before comparing the resolved pair.
 */
#include "intelligence/provider_resolution.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// The map is captured by value, so the returned function can outlive the argument. A missing
// account gives nullopt, which the resolver treats differently from an empty value.
KeychainRead keychainOf(QMap<QString, QByteArray> items) {
    return [items](const QString& account) -> std::optional<QByteArray> {
        const auto found = items.find(account);
        return found == items.end() ? std::nullopt : std::optional<QByteArray>(*found);
    };
}

TEST(ResolveProviderAndKey, KeychainThenSettingThenClaude) {
    struct Case {
        const char* name;
        QMap<QString, QByteArray> keychain;
        std::optional<QString> setting;
        ProviderAndKey expected;
    };
    // An empty stored provider still wins, and its key is then read from "llm_api_key." with
    // nothing after the dot. Bytes that are not UTF-8 count as absent: a lone 0xC3 under
    // "llm_api_key.claude" leads to "llm_api_key".
    const Case cases[] = {
        {"keychain provider wins over the setting",
         {{"llm_provider", "openai"}, {"llm_api_key.openai", "sk-o"}, {"llm_api_key.claude", "sk-c"}},
         QStringLiteral("claude"),
         {"openai", QStringLiteral("sk-o")}},
        {"nothing stored: claude, then the older key", {{"llm_api_key", "sk-old"}}, std::nullopt, {"claude", QStringLiteral("sk-old")}},
        {"provider key before the older key", {{"llm_api_key.claude", "sk-c"}, {"llm_api_key", "sk-old"}}, std::nullopt,
         {"claude", QStringLiteral("sk-c")}},
        {"setting used without a keychain provider", {{"llm_api_key.gemini", "g"}}, QStringLiteral("gemini"),
         {"gemini", QStringLiteral("g")}},
        {"an empty keychain provider counts", {{"llm_provider", ""}, {"llm_api_key.", "x"}}, QStringLiteral("grok"),
         {"", QStringLiteral("x")}},
        {"a provider that is not UTF-8 falls through", {{"llm_provider", QByteArray("\xff", 1)}}, QStringLiteral("grok"),
         {"grok", std::nullopt}},
        {"a key that is not UTF-8 falls back to the older key",
         {{"llm_api_key.claude", QByteArray("\xc3", 1)}, {"llm_api_key", "sk-old"}}, std::nullopt,
         {"claude", QStringLiteral("sk-old")}},
        {"no key at all", {}, std::nullopt, {"claude", std::nullopt}},
        {"an empty key is still a key", {{"llm_api_key.claude", ""}}, std::nullopt, {"claude", QString("")}},
        {"an unknown id gets only its own key", {{"llm_provider", "mistral"}, {"llm_api_key.mistral", "m"}}, std::nullopt,
         {"mistral", QStringLiteral("m")}},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps a setting from one row out of the next.
        QTemporaryDir folder;
        QSettings settings(folder.filePath("s.ini"), QSettings::IniFormat);
        if (c.setting) settings.setValue("llmProvider", *c.setting);
        EXPECT_EQ(resolveProviderAndKey(keychainOf(c.keychain), settings), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorix
