// A launch for a user who signed in before, while the backend takes connections and never answers:
// the main window opens at once, shows the offline banner once the restore has given up on the
// stalled backend, and drops it when the reconnection restores the session. The session is kept
// in the real keyring (the test components' Secret Service); the backend is the loopback auth
// server; the window is the delegate's own main window with the design kit's view.
#include "account/auth_service.h"
#include "account/isolated_keychain.h"
#include "account/quorix_auth_local_storage.h"
#include "app/app_delegate.h"
#include "app/offline_auth_binding.h"
#include "app/service_bindings.h"
#include "core/app_settings.h"
#include "gui_application.h"
#include "harness_environment.h"
#include "platform/keychain/keychain_helper.h"
#include "shell/main_app_view.h"
#include "shell/main_window_state.h"
#include "shell/shell_banner.h"
#include "support/auth_server.h"
#include "support/components.h"
#include "support/event_loop.h"

#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using test::outsideHarness;

TEST(OfflineLaunch, TheBannerShowsWhileTheBackendStallsAndGoesOnceTheSessionIsRestored) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
    test::ensureGuiApplication("offscreen");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AppSettings::useStoreFile(dir.filePath("settings.ini"));
    auto keyring = std::make_shared<test::IsolatedKeychain>();
    KeychainHelper::setBackend(keyring);

    // An earlier sign-in left its session: the client's copy (its access token run out, so the
    // restore asks the backend) and the token pair.
    test::AuthTestServer backend(QStringLiteral("anon-key"));
    ASSERT_TRUE(backend.start()) << backend.errorText().toStdString();
    const auto [access, refresh] = backend.issueTokens();
    const AuthSession stored{access, refresh, QDateTime::currentDateTimeUtc().addSecs(-600),
                             QStringLiteral("ada@example.com")};
    ASSERT_TRUE(QuorixAuthLocalStorage().saveValue(stored.toStoredJson(), AuthClient::kSessionKey).has_value());
    ASSERT_TRUE(KeychainHelper::save(access, AuthService::kAccessTokenAccount).has_value());
    ASSERT_TRUE(KeychainHelper::save(refresh, AuthService::kRefreshTokenAccount).has_value());
    backend.setMode(test::AuthTestServer::Mode::stalled);

    QPointer<NetworkReachability> reachability;
    AuthServiceEnvironment environment;
    environment.baseUrl = backend.baseUrl();
    environment.anonKey = QStringLiteral("anon-key");
    environment.additionalCaCertificates = backend.caCertificates();
    // A stalled request gives up soon, so the restore reaches its offline outcome quickly.
    environment.requestTimeoutMs = 300;
    environment.makeReachability = [&reachability] {
        auto made = std::make_unique<NetworkReachability>();
        reachability = made.get();
        return made;
    };
    AuthService auth(environment);

    MainWindowState state;
    bindOfflineAuth(auth, state);
    ServiceBindings bindings;
    bindings.accountServiceConfigured = [&auth] { return auth.isConfigured(); };
    bindings.hasStoredSession = [&auth] { return auth.hasStoredSession(); };
    bindings.restoreSession = [&auth]() -> QCoro::Task<SessionRestoreOutcome> {
        auto restoring = auth.restoreSession();
        co_await restoring;
        co_return auth.restoreOutcome();
    };
    bindings.startOfflineRecovery = [&auth] { auth.startOfflineRecovery(); };
    bindings.makeMainView = [&state] { return new MainAppView(&state); };
    {
        AppDelegate delegate(bindings);
        delegate.applicationDidFinishLaunching(outsideHarness());

        // The stored session starts the services and opens the window before the restore ends.
        ASSERT_TRUE(test::waitUntil([&] { return delegate.window(QString::fromLatin1(AppDelegate::kMainWindow)) != nullptr; }));
        auto* view = delegate.window(QString::fromLatin1(AppDelegate::kMainWindow))->findChild<MainAppView*>();
        ASSERT_NE(view, nullptr);
        ShellBanner* banner = view->offlineBanner();
        EXPECT_EQ(banner->message(), "Offline \u2014 reconnecting to your account. Recording continues normally.");
        EXPECT_TRUE(test::waitUntil([&] { return backend.stalledConnections() > 0; }));

        ASSERT_TRUE(test::waitUntil([&] { return banner->isVisible(); }, 60'000))
            << "the restore gave up on the stalled backend, yet the window shows no offline banner";
        EXPECT_TRUE(auth.isOfflineAuthPending());
        EXPECT_TRUE(auth.isReconnecting());

        // The network comes back: the reconnection restores the session and the banner goes.
        backend.setMode(test::AuthTestServer::Mode::up);
        ASSERT_NE(reachability, nullptr);
        emit reachability->satisfied();
        EXPECT_TRUE(test::waitUntil([&] { return auth.isAuthenticated(); }, 60'000));
        EXPECT_TRUE(test::waitUntil([&] { return !banner->isVisible(); }))
            << "the session is restored, yet the offline banner stays";
        auth.waitForTokenWrites();
    }
    QuorixAuthLocalStorage().removeValue(AuthClient::kSessionKey);
    KeychainHelper::setBackend(nullptr);
    AppSettings::useStoreFile({});
}

}  // namespace
}  // namespace quorix
