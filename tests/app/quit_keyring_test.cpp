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

// The live quit step against the session's keyring, locked; settings of the test's own.
class QuitKeyringWork : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
        ASSERT_TRUE(settings_.isValid());
        AppSettings::useStoreFile(settings_.filePath(QStringLiteral("settings.ini")));
        live = liveServiceBindings();
        ASSERT_TRUE(live.finishTokenWrites);
        live.finishTokenWrites();  // the services the step reaches exist before the quits below
    }
    void TearDown() override {
        KeychainHelper::setBackend(nullptr);
        AppSettings::useStoreFile({});
    }
    std::shared_ptr<test::LockedKeyring> lockKeyring(test::LockedKeyring::Prompts prompting) {
        auto keyring = std::make_shared<test::LockedKeyring>(KeychainHelper::backend(), prompting);
        KeychainHelper::setBackend(keyring);
        return keyring;
    }

    QTemporaryDir settings_;
    ServiceBindings live;
};

TEST_F(QuitKeyringWork, ADisconnectWaitingForTheKeyringIsCarriedOutBeforeTheQuitEnds) {
    const QString account = IntegrationService::keychainAccount(IntegrationPlatform::linear);
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("lin_api_good"), account).has_value());
    const auto removeToken = qScopeGuard([&] {
        KeychainHelper::setBackend(nullptr);
        KeychainHelper::deleteItem(account);
    });
    const auto keyring = lockKeyring(test::LockedKeyring::Prompts::writes);

    IntegrationService::shared().disconnect(IntegrationPlatform::linear);
    ASSERT_TRUE(test::waitUntil([&] { return keyring->prompts == 1; }));
    // The user answers the unlock prompt as the quit begins; the quit waits for the deletion.
    keyring->unlock();
    live.finishTokenWrites();
    EXPECT_EQ(keyring->done, 1) << "the quit ended before the deletion was carried out";
    EXPECT_FALSE(KeychainHelper::read(account).has_value());
}

TEST_F(QuitKeyringWork, AReadWaitingForTheUnlockPromptDoesNotHoldTheQuit) {
    const auto keyring = lockKeyring(test::LockedKeyring::Prompts::readsToo);

    QCoro::Task<> loading = IntegrationService::shared().loadConnectedPlatforms();
    ASSERT_TRUE(test::waitUntil([&] { return keyring->readPrompts == 1; }));
    test::MessageCapture log;
    live.finishTokenWrites();
    EXPECT_EQ(keyring->readsDone, 0) << "the read is still waiting for the prompt";
    EXPECT_FALSE(log.contains(QStringLiteral("Quitting with a tool token write or deletion still running")))
        << "the quit waited for the read";
    keyring->unlock();
    QCoro::waitFor(std::move(loading));
}

}  // namespace
}  // namespace quorix
