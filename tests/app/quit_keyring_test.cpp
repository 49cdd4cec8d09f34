// The quit as the application runs it (the live bindings' step) against the session's real
// keyring: keyring work a tool's Disconnect left queued is carried out before the process ends,
// and a read waiting for the unlock prompt does not hold the quit.
#include "app/service_bindings.h"
#include "core/app_settings.h"
#include "integrations/integration_service.h"
#include "platform/keychain/keychain_helper.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/locked_keyring.h"
#include "support/message_capture.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(QuitKeyringWork, ADisconnectWaitingForTheKeyringIsCarriedOutBeforeTheQuitEnds) {
    test::ensureCoreApplication();
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    AppSettings::useStoreFile(settings.filePath(QStringLiteral("settings.ini")));
    const QString account = IntegrationService::keychainAccount(IntegrationPlatform::linear);
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("lin_api_good"), account).has_value());
    auto keyring = std::make_shared<test::LockedKeyring>(KeychainHelper::backend());
    KeychainHelper::setBackend(keyring);
    const auto restore = qScopeGuard([&] {
        KeychainHelper::setBackend(nullptr);
        KeychainHelper::deleteItem(account);
        AppSettings::useStoreFile({});
    });

    const ServiceBindings live = liveServiceBindings();
    ASSERT_TRUE(live.finishTokenWrites);
    live.finishTokenWrites();  // the services the step reaches exist before the quit below

    IntegrationService::shared().disconnect(IntegrationPlatform::linear);
    ASSERT_TRUE(test::waitUntil([&] { return keyring->prompts == 1; }));
    // The user answers the unlock prompt as the quit begins; the quit waits for the deletion.
    keyring->unlock();
    live.finishTokenWrites();
    EXPECT_EQ(keyring->done, 1) << "the quit ended before the deletion was carried out";
    EXPECT_FALSE(KeychainHelper::read(account).has_value());
}

TEST(QuitKeyringWork, AReadWaitingForTheUnlockPromptDoesNotHoldTheQuit) {
    test::ensureCoreApplication();
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    AppSettings::useStoreFile(settings.filePath(QStringLiteral("settings.ini")));
    const ServiceBindings live = liveServiceBindings();
    ASSERT_TRUE(live.finishTokenWrites);
    live.finishTokenWrites();  // the services the step reaches exist before the quit below
    auto keyring = std::make_shared<test::LockedKeyring>(KeychainHelper::backend(), test::LockedKeyring::Prompts::readsToo);
    KeychainHelper::setBackend(keyring);
    const auto restore = qScopeGuard([&] {
        KeychainHelper::setBackend(nullptr);
        AppSettings::useStoreFile({});
    });

    QCoro::Task<> loading = IntegrationService::shared().loadConnectedPlatforms();
    ASSERT_TRUE(test::waitUntil([&] { return keyring->readPrompts == 1; }));
    test::MessageCapture log;
    live.finishTokenWrites();
    EXPECT_EQ(keyring->readsDone, 0) << "the read is still waiting for the prompt";
    EXPECT_FALSE(log.contains(QStringLiteral("Quitting with a tool token write or deletion still running"))) << "the quit waited for the read";
    keyring->unlock();
    QCoro::waitFor(std::move(loading));
}

}  // namespace
}  // namespace quorix
