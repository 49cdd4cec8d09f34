#pragma once

#include "account/auth_service.h"
#include "account/quorix_auth_local_storage.h"
#include "isolated_keychain.h"
#include "platform/keychain/keychain_helper.h"
#include "platform/power/sleep_wake_monitor.h"

#include "core/clock.h"
#include "support/auth_server.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix::test {

// The world of a session-service test: the real keyring (isolated per test), a manual clock,
// the loopback auth server, a plain wake monitor and reachability the test drives.
class AuthFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
        ensureCoreApplication();
        clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
        Clock::setShared(clock);
        keychain = std::make_shared<IsolatedKeychain>();
        KeychainHelper::setBackend(keychain);
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    }

    void TearDown() override {
        service.reset();
        KeychainHelper::setBackend(nullptr);
        keychain.reset();
        Clock::setShared(nullptr);
    }

    // A fresh keychain and an answering server, for the next row of a table.
    void resetWorld() {
        service.reset();
        keychain = std::make_shared<IsolatedKeychain>();
        KeychainHelper::setBackend(keychain);
        server.setMode(AuthTestServer::Mode::up);
        server.setFailureStatus(503);
    }

    // Moves the clock through the restores' 2-s retries until the reconnect loop waits between
    // attempts (a wait longer than a retry).
    void driveToLoopWait() {
        while (true) {
            ASSERT_TRUE(waitUntil([&] { return service->secondsToNextWake().has_value(); }));
            const double seconds = *service->secondsToNextWake();
            if (seconds > 2.5) return;
            clock->advance(seconds);
            service->tick();
        }
    }

    AuthService& makeService(std::optional<QUrl> baseUrl = std::nullopt) {
        AuthServiceEnvironment environment;
        environment.baseUrl = baseUrl.value_or(server.baseUrl());
        environment.anonKey = QStringLiteral("anon-key");
        environment.additionalCaCertificates = server.caCertificates();
        environment.requestTimeoutMs = requestTimeoutMs;
        environment.browserOpener = browserOpener;
        environment.makeReachability = [this] {
            auto made = std::make_unique<NetworkReachability>();
            reachability = made.get();
            return made;
        };
        service = std::make_unique<AuthService>(environment);
        service->setWakeMonitor(&wake);
        return *service;
    }

    // The token pair as the service keeps it in the keychain.
    static void storeTokenPair(const QString& access, const QString& refresh) {
        ASSERT_TRUE(KeychainHelper::save(access, AuthService::kAccessTokenAccount).has_value());
        ASSERT_TRUE(KeychainHelper::save(refresh, AuthService::kRefreshTokenAccount).has_value());
    }

    // The auth client's own stored session.
    static void storeClientSession(const AuthSession& session) {
        QuorixAuthLocalStorage storage;
        ASSERT_TRUE(storage.saveValue(session.toStoredJson(), AuthClient::kSessionKey).has_value());
    }

    // A session the server issued, expiring after `lifetime` seconds from now.
    AuthSession issuedSession(qint64 lifetime = 3600) {
        server.setAccessTokenLifetime(lifetime);
        const auto [access, refresh] = server.issueTokens();
        server.setAccessTokenLifetime(3600);
        return {access, refresh, clock->now().addSecs(lifetime), QStringLiteral("ada@example.com")};
    }

    // Runs the task to its end, moving the clock through every clock wait it starts; answers
    // the waits in order.
    std::vector<double> runThroughWaits(QCoro::Task<> task, const std::function<bool()>& done = {}) {
        bool finished = false;
        task.then([&finished] { finished = true; });
        return driveWaits([&] { return finished && (!done || done()); });
    }

    // Moves the clock through each clock wait until `done` holds; answers the waits in order.
    std::vector<double> driveWaits(const std::function<bool()>& done, int limit = 40) {
        std::vector<double> waits;
        while (!done() && static_cast<int>(waits.size()) < limit) {
            const bool progressed = waitUntil([&] { return done() || service->secondsToNextWake().has_value(); });
            EXPECT_TRUE(progressed);
            if (!progressed || done()) break;
            const double seconds = *service->secondsToNextWake();
            waits.push_back(std::round(seconds));
            clock->advance(seconds);
            service->tick();
            waitUntil([&] { return !service->secondsToNextWake().has_value() || done(); }, 2000);
        }
        return waits;
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<IsolatedKeychain> keychain;
    int requestTimeoutMs = 30000;  // short in tests of a stalled service
    QString browserOpener;         // the program sign-in opens its page with (a stand-in's)
    AuthTestServer server{QStringLiteral("anon-key")};
    SleepWakeMonitor wake;
    NetworkReachability* reachability = nullptr;
    std::unique_ptr<AuthService> service;
};

}  // namespace quorix::test
