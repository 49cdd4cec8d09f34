/*
 * Starts crash reporting when the settings and the environment allow it, and passes errors,
 * breadcrumbs and scope changes on to the shared CrashClient. Startup checks the test harness, the
 * endpoint and the storage folders in turn, and the first failure ends it with a state naming the
 * cause. The client is given scrubEvent and scrubBreadcrumb as hooks, which drop entries by key
 * and set the user to a random install ID. Errors first pass a shared rate limiter; its lock and
 * the install ID's lock are separate and are never held together here.
 */
#include "app/error_reporter.h"

#include "app/app_log.h"
#include "app/app_paths.h"
#include "app/app_settings.h"
#include "app/capture_rate_limiter.h"
#include "app/clock.h"
#include "app/test_harness.h"
#include "platform/crash/crash_client.h"

#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <mutex>

namespace quorix {

namespace {

constexpr const char* kEnvironment = "release";
constexpr const char* kEndpointPlaceholder = "REPLACE_WITH_CRASH_REPORT_DSN";

// Guards sharedLimiter(), which is one object for all threads. Take it around each use of the
// limiter.
std::mutex& limiterMutex() {
    static std::mutex mutex;
    return mutex;
}

CaptureRateLimiter& sharedLimiter() {
    static CaptureRateLimiter limiter;
    return limiter;
}

// Held over the whole read-or-create step in installID().
std::mutex& installIDMutex() {
    static std::mutex mutex;
    return mutex;
}

// Filters the map in place. An absent map stays absent, and one that loses all its entries stays
// present but empty.
template <typename Map>
void keepReportable(std::optional<Map>& entries) {
    if (!entries) {
        return;
    }
    for (auto it = entries->begin(); it != entries->end();) {
        // erase() returns the entry after the removed one, so the loop advances either way without
        // using an invalid iterator.
        it = isReportableKey(it.key()) ? std::next(it) : entries->erase(it);
    }
}

}  // namespace

// Matches substrings without regard to case, so harmless keys can be refused too: "Filename"
// contains "name" and "context" contains "text". "os_version" contains none of the words and
// passes. Check new tag and extra keys against this list, or they vanish from the reports.
bool isReportableKey(const QString& key) {
    static const QStringList sensitiveWords{
        QStringLiteral("email"),   QStringLiteral("name"),          QStringLiteral("transcript"),
        QStringLiteral("text"),    QStringLiteral("token"),         QStringLiteral("key"),
        QStringLiteral("password"), QStringLiteral("apikey"),       QStringLiteral("authorization"),
        QStringLiteral("session"), QStringLiteral("dsn"),           QStringLiteral("url"),
    };
    const QString lowered = key.toLower();
    for (const QString& word : sensitiveWords) {
        if (lowered.contains(word)) {
            return false;
        }
    }
    return true;
}

// Overwrites whatever user ID the event carried. Extras and tags are filtered by key name alone;
// their values are not examined.
CrashEvent scrubEvent(CrashEvent event) {
    event.scope.userId = installID();
    keepReportable(event.scope.extras);
    keepReportable(event.scope.tags);
    return event;
}

CrashBreadcrumb scrubBreadcrumb(CrashBreadcrumb breadcrumb) {
    keepReportable(breadcrumb.data);
    return breadcrumb;
}

// Returns the stored ID, or creates and stores one on first use. An empty stored value counts as
// missing. Without the lock, two threads on a first run could each create an ID and report under
// different ones.
QString installID() {
    std::lock_guard lock(installIDMutex());
    if (const auto stored = AppSettings::value(SettingsKeys::crashReportInstallID); stored && !stored->isEmpty()) {
        return *stored;
    }
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    AppSettings::setValue(SettingsKeys::crashReportInstallID, created);
    return created;
}

QString releaseName() {
    return releaseName(AppInfo::bundled());
}

QString releaseName(const AppInfo& info) {
    return QStringLiteral("com.quorix.app@") + info.shortVersion.value_or(QStringLiteral("0.0.0")) +
           QLatin1Char('+') + info.buildNumber.value_or(QStringLiteral("0"));
}

// Always yields three numbers: "6.1-rc2" becomes "6.1.0", and a kernel version that does not start
// with a digit becomes "0.0.0".
QString operatingSystemVersion() {
    // "6.1.0-18-amd64" -> "6.1.0"; missing parts count as 0.
    static const QRegularExpression leadingNumbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = leadingNumbers.match(QSysInfo::kernelVersion());
    QStringList parts;
    // Capture 0 is the whole match, so the parts start at 1. The conversion to a number also drops
    // leading zeros.
    for (int i = 1; i <= 3; ++i) {
        const QString captured = match.hasMatch() ? match.captured(i) : QString();
        parts.append(captured.isEmpty() ? QStringLiteral("0") : QString::number(captured.toLongLong()));
    }
    return parts.join(QLatin1Char('.'));
}

CrashReportingState startCrashReporting(const QProcessEnvironment& environment) {
    // Comes before any setting is read or folder made, so a test run leaves no trace of crash
    // reporting.
    if (!isOutsideTestHarness(environment)) {
        qCInfo(AppLog::crashReport()) << "Crash reporting disabled under the test harness";
        return CrashReportingState::offUnderTestHarness;
    }
    // Trimming makes an endpoint of nothing but spaces count as not configured, as does the
    // unreplaced placeholder.
    const QString endpoint = AppSettings::value(SettingsKeys::crashReportEndpoint).value_or(QString()).trimmed();
    if (endpoint.isEmpty() || endpoint == QLatin1String(kEndpointPlaceholder)) {
        qCInfo(AppLog::crashReport()) << "Crash reporting disabled: no endpoint configured";
        return CrashReportingState::offWithoutEndpoint;
    }
    // Strict parsing leaves a malformed address invalid instead of repairing it.
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!CrashClient::isAcceptableEndpoint(url)) {
        // The endpoint itself is not logged: it may carry a key.
        qCInfo(AppLog::crashReport()) << "Crash reporting disabled: the endpoint is not an https address";
        return CrashReportingState::offUnsafeEndpoint;
    }
    const QString folder = QDir(AppPaths::stateDirectory()).filePath(QStringLiteral("CrashReports"));
    // The parent comes first, so that both levels go through the private-directory check, not just
    // the inner one.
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
    // Both hooks must be in the options before start() takes them, so that reporting never begins
    // without the filters.
    options.beforeSend = scrubEvent;
    options.beforeBreadcrumb = scrubBreadcrumb;
    options.catchFatalSignals = true;
    options.appHangTimeoutSeconds = 10.0;
    if (const auto started = CrashClient::shared().start(std::move(options)); !started) {
        qCWarning(AppLog::crashReport()).noquote() << "Crash reporting disabled:" << started.error();
        return CrashReportingState::offStorageUnavailable;
    }
    // Set once the client has started. Both keys pass isReportableKey, so scrubEvent keeps them.
    CrashClient::shared().configureScope([](CrashScope& scope) {
        scope.setTag(QStringLiteral("os_version"), operatingSystemVersion());
        scope.setTag(QStringLiteral("environment"), QString::fromLatin1(kEnvironment));
    });
    qCInfo(AppLog::crashReport()).noquote() << "Crash reporting started (environment:" << kEnvironment
                                            << "install:" << installID() + QLatin1Char(')');
    return CrashReportingState::started;
}

// Limits repeats by category, domain and code. The description is not part of the key, so the same
// code with varying text counts as one error.
void reportError(const ReportableError& error, const std::optional<QString>& category,
                 const std::optional<QVariantMap>& extras) {
    const QString categoryName = category.value_or(QStringLiteral("uncategorized"));
    // An error of domain "store" with code 5 and no category has the key "uncategorized|store|5".
    const QString key = categoryName + QLatin1Char('|') + error.domain + QLatin1Char('|') + QString::number(error.code);
    const QDateTime now = Clock::shared()->now();
    CaptureRateLimiter::Decision decision;
    {
        // The lock covers only the decision; the client is called after its release, so a slow
        // capture does not hold up other threads' decisions.
        std::lock_guard lock(limiterMutex());
        decision = sharedLimiter().shouldCapture(key, now);
    }
    CrashClient& client = CrashClient::shared();
    if (decision.allowed) {
        if (category) {
            client.addBreadcrumb(BreadcrumbLevel::error, *category);
        }
        // The callback borrows extras by reference, so it must have run by the time this function
        // returns.
        client.captureError({error.domain, error.code, error.description}, [&extras](CrashScope& scope) {
            if (!extras) return;
            for (auto it = extras->constBegin(); it != extras->constEnd(); ++it) {
                scope.setExtra(it.key(), it.value());
            }
        });
    } else if (decision.firstSuppression) {
        // Leaves one trace when suppression begins. Further repeats that are neither allowed nor a
        // first suppression add nothing.
        client.addBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("crashreport.rate_limit"),
                             QStringLiteral("suppressed repeated error: ") + categoryName);
    }
}

void addBreadcrumb(BreadcrumbLevel level, const QString& category, const std::optional<QString>& message,
                   const std::optional<QVariantMap>& data) {
    CrashClient::shared().addBreadcrumb(level, category, message, data);
}

void configureCrashReportScope(const std::function<void(CrashScope&)>& configure) {
    CrashClient::shared().configureScope(configure);
}

void setCrashReportContext(CrashScope& scope, const QVariantMap& context, const QString& key) {
    scope.setContext(key, context);
}

void setCrashReportTag(const QString& key, const QString& value) {
    CrashClient::shared().configureScope([&](CrashScope& scope) { scope.setTag(key, value); });
}

}  // namespace quorix
