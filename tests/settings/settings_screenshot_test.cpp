// Saves light and dark captures of the AI and transcription page and the Connections page under the
// build folder (tests/settings/captures/), for people to look at, and checks that each appearance
// draws its own page background.
#include "core/app_settings.h"
#include "integrations/integration_service.h"
#include "platform/keychain/in_memory_keychain.h"
#include "platform/keychain/keychain_helper.h"
#include "settings/ai_transcription_page.h"
#include "settings/connections_page.h"
#include "settings/settings_pages.h"
#include "settings/settings_view.h"
#include "settings/whisper_model_switch.h"
#include "shell/qx_theme.h"
#include "support/event_loop.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

struct CaptureCase {
    const char* name;
    QxAppearance appearance;
};

class SettingsScreenshot : public ::testing::TestWithParam<CaptureCase> {
protected:
    void SetUp() override {
        QxTheme::shared()->setAppearanceOverride(GetParam().appearance);
        // The application styles the standard widgets (pickers, scroll bars) from the tokens.
        QApplication::setPalette(QxTheme::palette(GetParam().appearance));
        ASSERT_TRUE(folder.isValid());
        AppSettings::useStoreFile(folder.filePath(QStringLiteral("settings.ini")));
        KeychainHelper::setBackend(keychain);
        registerSettingsPage(AppTab::aiTranscription, buildAITranscriptionPage);
        registerSettingsPage(AppTab::connections, buildConnectionsPage);
    }
    void TearDown() override {
        KeychainHelper::setBackend(nullptr);
        AppSettings::useStoreFile({});
        QxTheme::shared()->setAppearanceOverride(std::nullopt);
    }

    void capture(SettingsView& view, const QString& page) {
        view.resize(820, 900);
        view.show();
        ASSERT_TRUE(waitUntil([&] { return view.hasFinishedAppearanceTask(); }));
        settle();
        const QImage image = view.grab().toImage();
        const QString dir = QStringLiteral(QUORIX_SETTINGS_CAPTURE_DIR);
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/%1_%2.png").arg(page, QLatin1String(GetParam().name));
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        const QColor corner = image.pixelColor(image.width() - 30, image.height() - 30);
        EXPECT_EQ(corner.rgb(), QxTheme::color(QxColor::background, GetParam().appearance).rgb()) << path.toStdString();
    }

    QTemporaryDir folder;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
};

TEST_P(SettingsScreenshot, AITranscriptionPage) {
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("sk-ant-example"), QStringLiteral("llm_api_key.claude")).has_value());
    AppSettings::setValue(SettingsKeys::llmProvider, QStringLiteral("claude"));
    AppSettings::setValue(SettingsKeys::whisperModel, QStringLiteral("openai_whisper-small"));
    WhisperModelSwitch models(folder.filePath(QStringLiteral("Models")));
    SettingsView view(AppTab::aiTranscription, SettingsEnvironment{nullptr, nullptr, &models});
    view.state().setSavedLabel(QStringLiteral("Save"));
    view.state().setShowingSaved(true);
    capture(view, QStringLiteral("ai_transcription"));
}

TEST_P(SettingsScreenshot, ConnectionsPage) {
    IntegrationService integrations;
    SettingsView view(AppTab::connections, SettingsEnvironment{&integrations, nullptr, nullptr});
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.hasFinishedAppearanceTask(); }));
    integrations.setConnectedPlatforms({QStringLiteral("slack"), QStringLiteral("notion")});
    SettingsState& state = view.state();
    state.setToken(IntegrationPlatform::slack, QStringLiteral("xoxb-example"));
    state.setVerifyStatus(IntegrationPlatform::slack,
                          VerifyStatus::verified({QStringLiteral("quorix-bot"), QStringLiteral("Acme"),
                                                  QStringLiteral("https://acme.slack.com/"), {QStringLiteral("users:read")},
                                                  {QStringLiteral("channels:history")}}));
    state.setToken(IntegrationPlatform::notion, QStringLiteral("ntn_example"));
    state.setVerifyStatus(IntegrationPlatform::notion,
                          VerifyStatus::failed(QStringLiteral("Notion rejected this token: API token is invalid.")));
    capture(view, QStringLiteral("connections"));
}

INSTANTIATE_TEST_SUITE_P(Appearances, SettingsScreenshot,
                         ::testing::Values(CaptureCase{"light", QxAppearance::light}, CaptureCase{"dark", QxAppearance::dark}),
                         [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix::test
