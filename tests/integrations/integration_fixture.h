/*
 * Gives each test a new IntegrationService whose Slack, Notion and Linear addresses are redirected
 * through the settings to local peers. The order in SetUp matters: the temporary settings file is
 * chosen before the peers' address is written to it, and the peers must be running before that
 * address and their CA certificates can be handed on. The keychain outlives a test, so the three
 * tokens are deleted both before and after each one.
 */
#pragma once

#include "core/app_settings.h"
#include "integrations/integration_service.h"
#include "platform/keychain/keychain_helper.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/integration_peers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quorix::test {

// The three tools on a loopback HTTPS peer, the settings pointing at it, and the session's real
// Secret Service with no integration token stored.
class IntegrationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
        // Drops a substitute backend that an earlier test may have installed.
        KeychainHelper::setBackend(nullptr);
        ASSERT_TRUE(settingsFolder.isValid());
        AppSettings::useStoreFile(settingsFolder.filePath(QStringLiteral("settings.ini")));
        ASSERT_TRUE(peers.start()) << peers.errorText().toStdString();
        for (const char* platform : {"slack", "notion", "linear"}) {
            AppSettings::setValue(SettingsKeys::integrationBaseURL(QString::fromLatin1(platform)), peers.baseUrl());
        }
        service = std::make_unique<IntegrationService>();
        service->setAdditionalCaCertificates(peers.server().caCertificates());
        forgetTokens();
    }

    void TearDown() override {
        forgetTokens();
        AppSettings::useStoreFile({});
    }

    static void forgetTokens() {
        for (const auto platform : {IntegrationPlatform::slack, IntegrationPlatform::notion, IntegrationPlatform::linear}) {
            KeychainHelper::deleteItem(IntegrationService::keychainAccount(platform));
        }
    }

    static std::optional<QString> storedToken(IntegrationPlatform platform) {
        const auto data = KeychainHelper::read(IntegrationService::keychainAccount(platform));
        return data ? std::optional(QString::fromUtf8(*data)) : std::nullopt;
    }

    // Members are destroyed in reverse order, so the service goes before the peers and the
    // settings folder it was pointed at.
    QTemporaryDir settingsFolder;
    IntegrationPeers peers;
    std::unique_ptr<IntegrationService> service;
};

}  // namespace quorix::test
