/*
 * Builds the surroundings of a calendar test and waits for its coroutines. Before each test SetUp
 * replaces the shared settings file, clock and keychain backend and starts the proxy;
 * environment() then points a service at that proxy and at the fixture's own token and handler.
 * Tests put accounts and grants in place first and call makeService() afterwards. runTask() keeps
 * the event loop turning until a task has ended, which network replies need in order to arrive.
 * TearDown destroys the service before the shared clock and keychain are taken away.
 */
#pragma once

#include "account/calendar_service.h"
#include "account/nylas_auth_handler.h"
#include "isolated_keychain.h"
#include "platform/keychain/keychain_helper.h"
#include "platform/power/sleep_wake_monitor.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "core/error_report_sink.h"
#include "support/calendar_proxy_server.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/event_loop.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace quorix::test {

// Runs a task on the event loop to its end and answers its result.
template <typename T>
T runTask(QCoro::Task<T> task, int milliseconds = 20'000) {
    std::optional<T> result;
    task.then([&result](T value) { result = std::move(value); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, milliseconds));
    return std::move(*result);
}

// Overload for tasks without a value, since there is no std::optional<void>; a flag marks the end
// instead.
inline void runTask(QCoro::Task<> task, int milliseconds = 20'000) {
    bool done = false;
    task.then([&done] { done = true; });
    EXPECT_TRUE(waitUntil([&] { return done; }, milliseconds));
}

// Keeps the error reports and breadcrumbs made while it is installed.
class ReportRecorder final : public ErrorReportSink {
public:
    ReportRecorder() { setErrorReportSink(this); }
    // Leaves no sink installed rather than the former one, so two recorders must not overlap.
    ~ReportRecorder() override { setErrorReportSink(nullptr); }
    void captureError(const CrashException& error, const std::function<void(CrashScope&)>&) override {
        reports.append(error.description);
    }
    void addBreadcrumb(BreadcrumbLevel, const QString& category, const std::optional<QString>& message,
                       const std::optional<QVariantMap>&) override {
        // A missing message leaves the separator at the end: category calendar.oauth is kept as
        // "calendar.oauth: ", with a trailing space that lookups must include.
        breadcrumbs.append(category + QStringLiteral(": ") + message.value_or(QString()));
    }
    void configureScope(const std::function<void(CrashScope&)>&) override {}

    QStringList reports;
    QStringList breadcrumbs;
};

// The world of a calendar test: the real keyring (isolated per test), a manual clock, private
// settings, the loopback calendar proxy and a user token the test controls.
class CalendarFixture : public ::testing::Test {
protected:
    // Seconds since the epoch at which the manual clock starts. Event times in the tests are
    // offsets from it.
    static constexpr qint64 kNow = 1'800'000'000;

    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
        ensureCoreApplication();
        ASSERT_TRUE(settingsFolder.isValid());
        AppSettings::useStoreFile(settingsFolder.filePath(QStringLiteral("settings.ini")));
        clock = std::make_shared<ManualClock>(QDateTime::fromSecsSinceEpoch(kNow, Qt::UTC));
        Clock::setShared(clock);
        keychain = std::make_shared<IsolatedKeychain>();
        KeychainHelper::setBackend(keychain);
        ASSERT_TRUE(proxy.start()) << proxy.errorText().toStdString();
        // Same text as the initial value of token; the two have to agree for a test to start out
        // signed in.
        proxy.acceptToken(QStringLiteral("user-token"));
    }

    void TearDown() override {
        service.reset();
        KeychainHelper::setBackend(nullptr);
        keychain.reset();
        Clock::setShared(nullptr);
    }

    CalendarServiceEnvironment environment() {
        CalendarServiceEnvironment made;
        made.backendUrl = proxy.baseUrl();
        made.additionalCaCertificates = proxy.caCertificates();
        // Reads token at the time of the call, so a test can sign out or in again after the
        // service is built. The lambda holds this, hence the service must not outlive the fixture.
        made.accessToken = [this]() -> QCoro::Task<std::optional<QString>> {
            ++tokenLookups;
            co_return std::optional<QString>(token);  // a copy: QCoro moves from an lvalue it returns
        };
        made.handler = &handler;
        made.requestTimeoutMs = requestTimeoutMs;
        return made;
    }

    CalendarService& makeService() {
        // The new service is built before the assignment destroys the former one, so tests that
        // build several call service.reset() first. The returned reference ends with the service.
        service = std::make_unique<CalendarService>(environment());
        service->setWakeMonitor(&wake);
        return *service;
    }

    // A connected account stored as the service keeps it, and known to the proxy.
    static CalendarAccount storedAccount(const QString& grantId, const QString& email,
                                         std::vector<NylasCalendar> calendars = {},
                                         std::optional<QSet<QString>> selection = std::nullopt) {
        return {grantId, email, QStringLiteral("google"), std::move(calendars), std::move(selection)};
    }
    static void storeAccounts(const std::vector<CalendarAccount>& accounts) {
        ASSERT_TRUE(KeychainHelper::saveData(encodeAccounts(accounts), CalendarService::kAccountsItem).has_value());
    }
    // Reads the keyring directly, past the service, to show what was really stored. nullopt stands
    // for a missing item as well as for one that cannot be decoded.
    static std::optional<std::vector<CalendarAccount>> savedAccounts() {
        const auto bytes = KeychainHelper::read(CalendarService::kAccountsItem);
        if (!bytes) return std::nullopt;
        auto decoded = decodeAccounts(*bytes);
        if (!decoded) return std::nullopt;
        return *decoded;
    }
    // Gives the proxy a grant with calendars (id, name, primary) and each calendar's events.
    void proxyGrant(const QString& grantId, const QString& email,
                    const std::vector<std::tuple<QString, QString, bool>>& calendars) {
        CalendarProxyServer::Grant& grant = proxy.grant(grantId);
        grant.email = email;
        grant.provider = QStringLiteral("google");
        for (const auto& [id, name, primary] : calendars) {
            grant.calendars.push_back(
                nlohmann::ordered_json{{"id", id.toStdString()}, {"name", name.toStdString()}, {"is_primary", primary}});
        }
    }
    void proxyEvents(const QString& grantId, const QString& calendarId, nlohmann::ordered_json events) {
        proxy.grant(grantId).eventsByCalendar.insert(calendarId, std::move(events));
    }

    static QStringList eventIds(const std::vector<CalendarEvent>& events) {
        QStringList ids;
        for (const CalendarEvent& event : events) ids.append(event.id);
        return ids;
    }

    QTemporaryDir settingsFolder;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<IsolatedKeychain> keychain;
    CalendarProxyServer proxy;
    std::optional<QString> token = QStringLiteral("user-token");
    int tokenLookups = 0;
    int requestTimeoutMs = 60000;
    NylasAuthHandler handler;
    SleepWakeMonitor wake;
    // Declared last, so it is destroyed first even without TearDown, while the handler and wake
    // monitor it was given still exist.
    std::unique_ptr<CalendarService> service;
};

}  // namespace quorix::test
