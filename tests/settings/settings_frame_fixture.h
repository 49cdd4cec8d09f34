#pragma once

#include "core/app_settings.h"
#include "gated_keychain.h"
#include "integrations/integration_service.h"
#include "platform/keychain/keychain_helper.h"
#include "settings/settings_view.h"
#include "support/event_loop.h"
#include "support/integration_peers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quorix::test {

// A settings view's world: settings in a private file, a keychain held in memory whose reads can
// be held back, and the three tools on a loopback HTTPS peer behind an integration service of the
// test's own.
class SettingsFrameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settingsFolder.isValid());
        AppSettings::useStoreFile(settingsFolder.filePath(QStringLiteral("settings.ini")));
        KeychainHelper::setBackend(keychain);
        ASSERT_TRUE(peers.start()) << peers.errorText().toStdString();
        for (const char* platform : {"slack", "notion", "linear"}) {
            AppSettings::setValue(SettingsKeys::integrationBaseURL(QString::fromLatin1(platform)), peers.baseUrl());
        }
        integrations = std::make_unique<IntegrationService>();
        integrations->setAdditionalCaCertificates(peers.server().caCertificates());
    }

    void TearDown() override {
        keychain->release();
        views.clear();
        KeychainHelper::setBackend(nullptr);
        AppSettings::useStoreFile({});
    }

    void store(const QString& account, const QByteArray& bytes) {
        ASSERT_TRUE(KeychainHelper::saveData(bytes, account).has_value());
    }

    // A new view of the page, shown (which starts its appearance task).
    SettingsView& open(AppTab page) {
        views.push_back(std::make_unique<SettingsView>(page, SettingsEnvironment{integrations.get(), nullptr, nullptr}));
        SettingsView& view = *views.back();
        view.resize(720, 640);
        view.show();
        return view;
    }

    // A view of the page whose appearance task has finished.
    SettingsView& openAndSettle(AppTab page) {
        SettingsView& view = open(page);
        EXPECT_TRUE(waitUntil([&] { return view.hasFinishedAppearanceTask(); }));
        return view;
    }

    QTemporaryDir settingsFolder;
    std::shared_ptr<GatedKeychain> keychain = std::make_shared<GatedKeychain>();
    IntegrationPeers peers;
    std::unique_ptr<IntegrationService> integrations;
    std::vector<std::unique_ptr<SettingsView>> views;
};

}  // namespace quorix::test
