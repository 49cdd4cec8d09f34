/*
 * Makes the shared crash client the error sink, then checks in turn the test harness, the
 * configured endpoint and the private folder, and starts the client only when all of them pass.
 * Each early return gives its reason in the log and in the returned state, and leaves the client
 * unstarted but able to keep scope. The tags are set last, on the started client.
 */
#include "platform/crash/crash_reporting.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "core/test_harness.h"
#include "platform/crash/crash_client.h"

#include <QDir>
#include <QUrl>

namespace quorix {

namespace {

constexpr const char* kEnvironment = "release";
constexpr const char* kEndpointPlaceholder = "REPLACE_WITH_CRASH_REPORT_DSN";

}  // namespace

CrashReportingState startCrashReporting(const QProcessEnvironment& environment) {
    setErrorReportSink(&CrashClient::shared());
    if (!isOutsideTestHarness(environment)) {
        qCInfo(AppLog::crashReport()) << "Crash reporting disabled under the test harness";
        return CrashReportingState::offUnderTestHarness;
    }
    const QString endpoint = AppSettings::read(SettingsKeys::crashReportEndpoint).trimmed();
    if (endpoint.isEmpty() || endpoint == QLatin1String(kEndpointPlaceholder)) {
        qCInfo(AppLog::crashReport()) << "Crash reporting disabled: no endpoint configured";
        return CrashReportingState::offWithoutEndpoint;
    }
    // StrictMode makes a malformed address invalid instead of letting Qt repair it, and
    // isAcceptableEndpoint then refuses it.
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!CrashClient::isAcceptableEndpoint(url)) {
        // The endpoint itself is not logged: it may carry a key.
        qCInfo(AppLog::crashReport()) << "Crash reporting disabled: the endpoint is not an https address";
        return CrashReportingState::offUnsafeEndpoint;
    }
    const QString folder = QDir(AppPaths::stateDirectory()).filePath(QStringLiteral("CrashReports"));
    // The parent comes first, since the report folder lies inside it and both have to be private.
    for (const QString& path : {AppPaths::stateDirectory(), folder}) {
        if (const auto made = AppPaths::ensurePrivateDirectory(path); !made) {
            qCWarning(AppLog::crashReport()).noquote() << "Crash reporting disabled:" << made.error();
            return CrashReportingState::offStorageUnavailable;
        }
    }

    CrashClientOptions options;
    options.endpoint = url;
    options.release = releaseName();
    options.environment = QString::fromLatin1(kEnvironment);
    options.storageDirectory = folder;
    options.now = [] { return Clock::shared()->now(); };
    // Runs on each event before it is written to disk, so the queued files hold what scrubEvent
    // returned.
    options.beforeSend = scrubEvent;
    options.beforeBreadcrumb = scrubBreadcrumb;
    options.catchFatalSignals = true;
    options.appHangTimeoutSeconds = 10.0;
    // start() tests the endpoint again, but the same test has already passed above, so a failure
    // here comes from the folder; hence the storage state.
    if (const auto started = CrashClient::shared().start(std::move(options)); !started) {
        qCWarning(AppLog::crashReport()).noquote() << "Crash reporting disabled:" << started.error();
        return CrashReportingState::offStorageUnavailable;
    }
    CrashClient::shared().configureScope([](CrashScope& scope) {
        scope.setTag(QStringLiteral("os_version"), operatingSystemVersion());
        scope.setTag(QStringLiteral("environment"), QString::fromLatin1(kEnvironment));
    });
    qCInfo(AppLog::crashReport()).noquote() << "Crash reporting started (environment:" << kEnvironment
                                            << "install:" << installID() + QLatin1Char(')');
    return CrashReportingState::started;
}

}  // namespace quorix
