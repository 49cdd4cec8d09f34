// The AI and transcription page on the session's real keyring: Save and Set as Active for each
// provider, refused keys, the controls that follow the fields, and failed keychain writes.
#include "core/app_settings.h"
#include "platform/keychain/in_memory_keychain.h"
#include "platform/keychain/keychain_helper.h"
#include "settings/ai_transcription_page.h"
#include "settings/settings_pages.h"
#include "settings/settings_view.h"
#include "settings/settings_widgets.h"
#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_text_field.h"
#include "support/components.h"
#include "support/event_loop.h"

#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

const QStringList kAccounts = {"llm_api_key.claude", "llm_api_key.openai", "llm_api_key.gemini", "llm_api_key.grok",
                               "llm_provider"};

std::optional<QString> stored(const QString& account) {
    const auto data = KeychainHelper::read(account);
    return data ? std::optional(QString::fromUtf8(*data)) : std::nullopt;
}

class AITranscriptionPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settingsFolder.isValid());
        AppSettings::useStoreFile(settingsFolder.filePath(QStringLiteral("settings.ini")));
        registerSettingsPage(AppTab::aiTranscription, buildAITranscriptionPage);
    }
    void TearDown() override {
        view.reset();
        if (usesRealKeyring) forgetKeys();
        KeychainHelper::setBackend(nullptr);
        AppSettings::useStoreFile({});
    }

    void useRealKeyring() {
        KeychainHelper::setBackend(nullptr);
        usesRealKeyring = true;
        forgetKeys();
    }
    static void forgetKeys() {
        for (const QString& account : kAccounts) KeychainHelper::deleteItem(account);
    }

    AITranscriptionPage& open() {
        view = std::make_unique<SettingsView>(AppTab::aiTranscription);
        view->resize(760, 900);
        view->show();
        EXPECT_TRUE(waitUntil([&] { return view->hasFinishedAppearanceTask(); }));
        return *qobject_cast<AITranscriptionPage*>(view->pageContent());
    }

    // Shows the provider's card through the picker, as the user does.
    ProviderCard& showCard(AITranscriptionPage& page, const QString& provider) {
        QComboBox* picker = page.providerPicker();
        const int index = picker->findData(provider);
        picker->setCurrentIndex(index);
        emit picker->activated(index);
        return *page.shownCard();
    }
    static void chooseModel(ProviderCard& card, const QString& model) {
        const int index = card.modelPicker()->findData(model);
        card.modelPicker()->setCurrentIndex(index);
        emit card.modelPicker()->activated(index);
    }
    static void type(ProviderCard& card, const QString& text) {
        card.keyField()->clear();
        QTest::keyClicks(card.keyField(), text);
    }

    QTemporaryDir settingsFolder;
    std::unique_ptr<SettingsView> view;
    bool usesRealKeyring = false;
};

TEST_F(AITranscriptionPageTest, SaveStoresTheKeyAsTypedAndMakesItsProviderActive) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
    useRealKeyring();
    struct Case {
        QString provider;
        QString key;
        QString model;
    };
    for (const Case& c : {Case{"claude", "sk-ant-1", "claude-sonnet-5"}, Case{"openai", " sk-open 2 ", "gpt-6-luna"},
                          Case{"gemini", "   ", "gemini-3.7-flash"}, Case{"grok", "xai-4", "grok-4.5"}}) {
        SCOPED_TRACE(c.provider.toStdString());
        AITranscriptionPage& page = open();
        ProviderCard& card = showCard(page, c.provider);
        EXPECT_EQ(card.provider(), c.provider);
        type(card, c.key);
        chooseModel(card, c.model);
        EXPECT_EQ(AppSettings::value(SettingsKeys::llmModel(c.provider)), std::nullopt) << "choosing stores nothing";
        ASSERT_TRUE(card.saveButton()->isEnabled());
        card.saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !view->state().isSaving(); }));

        EXPECT_EQ(stored("llm_api_key." + c.provider), c.key) << "stored untrimmed";
        EXPECT_EQ(stored("llm_provider"), c.provider);
        EXPECT_EQ(AppSettings::value(SettingsKeys::llmModel(c.provider)), c.model);
        EXPECT_EQ(AppSettings::value(SettingsKeys::llmProvider), c.provider);
        EXPECT_TRUE(card.activeBadge()->isVisible());
        EXPECT_FALSE(card.setActiveButton()->isVisible());
        EXPECT_TRUE(card.savedLabel()->isVisible());
        EXPECT_FALSE(view->errorBar()->isVisible());
        EXPECT_TRUE(waitUntil([&] { return !card.savedLabel()->isVisible(); })) << "the confirmation goes away";
    }
    // A new view shows what was stored.
    AITranscriptionPage& page = open();
    EXPECT_EQ(view->state().selectedProvider(), QStringLiteral("grok"));
    EXPECT_EQ(view->state().key(QStringLiteral("openai")), QStringLiteral(" sk-open 2 "));
    EXPECT_EQ(page.card(QStringLiteral("gemini"))->modelPicker()->currentData().toString(), QStringLiteral("gemini-3.7-flash"));
    EXPECT_FALSE(page.card(QStringLiteral("claude"))->activeBadge()->isVisible());
}

TEST_F(AITranscriptionPageTest, SetAsActiveSwitchesTheProviderWithoutStoringTheKey) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
    useRealKeyring();
    AITranscriptionPage& page = open();
    ProviderCard& claude = *page.card(QStringLiteral("claude"));
    EXPECT_TRUE(claude.activeBadge()->isVisible()) << "nothing stored reads as claude";
    EXPECT_TRUE(claude.card()->isHighlighted());

    ProviderCard& openai = showCard(page, QStringLiteral("openai"));
    EXPECT_FALSE(openai.setActiveButton()->isVisible()) << "hidden while the key field is empty";
    EXPECT_FALSE(openai.saveButton()->isEnabled());
    type(openai, QStringLiteral("sk-never-saved"));
    chooseModel(openai, QStringLiteral("gpt-5.6-sol"));
    ASSERT_TRUE(openai.setActiveButton()->isVisible());
    openai.setActiveButton()->click();
    ASSERT_TRUE(waitUntil([] { return AppSettings::value(SettingsKeys::llmProvider) == QStringLiteral("openai"); }));

    EXPECT_EQ(stored("llm_provider"), QStringLiteral("openai"));
    EXPECT_EQ(stored("llm_api_key.openai"), std::nullopt);
    EXPECT_EQ(AppSettings::value(SettingsKeys::llmModel(QStringLiteral("openai"))), QStringLiteral("gpt-5.6-sol"));
    EXPECT_TRUE(openai.activeBadge()->isVisible());
    EXPECT_TRUE(openai.card()->isHighlighted());
    EXPECT_FALSE(openai.setActiveButton()->isVisible());
    EXPECT_FALSE(claude.card()->isHighlighted());
    EXPECT_FALSE(view->state().showingSaved()) << "Set as Active shows no confirmation";
}

TEST_F(AITranscriptionPageTest, KeysWithControlCharactersAreRefusedBeforeAnythingIsStored) {
    auto keychain = std::make_shared<InMemoryKeychain>();
    KeychainHelper::setBackend(keychain);
    AITranscriptionPage& page = open();
    ProviderCard& card = *page.card(QStringLiteral("claude"));
    for (const QString& key : {QStringLiteral("sk-a\nb"), QStringLiteral("sk-a\r\n"), QStringLiteral("\tsk-a"),
                              QStringLiteral("sk-a\u2028"), QStringLiteral("sk\u0000a")}) {
        SCOPED_TRACE(key.toStdString());
        view->state().setKey(QStringLiteral("claude"), key);  // pasted text may hold what typing cannot
        const int generation = view->state().credentialWriteGeneration();
        card.saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !view->state().isSaving(); }));
        EXPECT_EQ(view->state().settingsError(),
                  QStringLiteral("The API key contains a line break or another control character. Copy the key again "
                                 "and paste it on its own."));
        EXPECT_TRUE(view->errorBar()->isVisible());
        EXPECT_EQ(keychain->count(), 0);
        EXPECT_EQ(AppSettings::value(SettingsKeys::llmProvider), std::nullopt);
        EXPECT_EQ(view->state().credentialWriteGeneration(), generation);
    }
    type(card, QStringLiteral("sk-fine"));
    card.saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !view->state().isSaving(); }));
    EXPECT_FALSE(view->errorBar()->isVisible()) << "a successful Save clears the error";
}

TEST_F(AITranscriptionPageTest, FailedKeychainWritesShowTheirMessage) {
    auto keychain = std::make_shared<InMemoryKeychain>();
    KeychainHelper::setBackend(keychain);
    AppSettings::setValue(SettingsKeys::llmProvider, QStringLiteral("claude"));
    AITranscriptionPage& page = open();
    ProviderCard& grok = showCard(page, QStringLiteral("grok"));
    type(grok, QStringLiteral("xai-1"));
    keychain->failAddsWith(5);

    grok.saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !view->state().isSaving(); }));
    EXPECT_EQ(view->state().settingsError(), QStringLiteral("Keyring save failed with status 5"));
    EXPECT_FALSE(grok.savedLabel()->isVisible());
    EXPECT_EQ(AppSettings::value(SettingsKeys::llmProvider), QStringLiteral("claude"));

    grok.setActiveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view->state().settingsError() != QStringLiteral("Keyring save failed with status 5"); }));
    EXPECT_EQ(view->state().settingsError(), QStringLiteral("Failed to set active provider: Keyring save failed with status 5"));
    EXPECT_EQ(AppSettings::value(SettingsKeys::llmProvider), QStringLiteral("claude"));
    EXPECT_EQ(keychain->count(), 0);
}

}  // namespace
}  // namespace quorix::test
