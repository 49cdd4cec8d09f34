/*
 * Passes errors, breadcrumbs and scope changes to one installed sink and holds back errors that
 * repeat too often. reportError first asks the shared limiter, then loads the sink and either
 * captures the error or notes its first suppression; the other reporting calls go straight to the
 * sink. The sink pointer, the limiter and the install identifier are process-wide: the first is
 * atomic, the other two each have a mutex. Filtering is a separate step: scrubEvent and
 * scrubBreadcrumb drop entries with sensitive keys, and reportError does not call them itself.
 */
#include "core/error_reporter.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/capture_rate_limiter.h"
#include "core/clock.h"
#include "core/test_harness.h"
#include "core/error_report_sink.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <atomic>
#include <mutex>

namespace quorix {

namespace {

// The static sits inside a function so that it is ready on first use, even from a static
// initialiser elsewhere.
std::atomic<ErrorReportSink*>& installedSink() {
    static std::atomic<ErrorReportSink*> sink{nullptr};
    return sink;
}

std::mutex& limiterMutex() {
    static std::mutex mutex;
    return mutex;
}

// Call this with limiterMutex() held, and keep the lock for as long as the limiter is in use.
CaptureRateLimiter& sharedLimiter() {
    static CaptureRateLimiter limiter;
    return limiter;
}

std::mutex& installIDMutex() {
    static std::mutex mutex;
    return mutex;
}

template <typename Map>
void keepReportable(std::optional<Map>& entries) {
    if (!entries) {
        return;
    }
    // erase returns the entry after the removed one, so the loop advances in exactly one of two
    // ways; stepping from an erased iterator would be invalid. A map that loses every entry stays
    // present but empty.
    for (auto it = entries->begin(); it != entries->end();) {
        it = isReportableKey(it.key()) ? std::next(it) : entries->erase(it);
    }
}

}  // namespace

void setErrorReportSink(ErrorReportSink* sink) {
    installedSink().store(sink);
}

ErrorReportSink* errorReportSink() {
    return installedSink().load();
}

bool isReportableKey(const QString& key) {
    static const QStringList sensitiveWords{
        QStringLiteral("email"),   QStringLiteral("name"),          QStringLiteral("transcript"),
        QStringLiteral("text"),    QStringLiteral("token"),         QStringLiteral("key"),
        QStringLiteral("password"), QStringLiteral("apikey"),       QStringLiteral("authorization"),
        QStringLiteral("session"), QStringLiteral("dsn"),           QStringLiteral("url"),
    };
    const QString lowered = key.toLower();
    // This is a substring match, so harmless keys can be caught too: "context" contains "text" and
    // is refused, while "retryCount" passes.
    for (const QString& word : sensitiveWords) {
        if (lowered.contains(word)) {
            return false;
        }
    }
    return true;
}

CrashEvent scrubEvent(CrashEvent event) {
    // Overwrites any user id already on the scope, and may create and store the identifier if
    // there is none yet.
    event.scope.userId = installID();
    keepReportable(event.scope.extras);
    keepReportable(event.scope.tags);
    return event;
}

CrashBreadcrumb scrubBreadcrumb(CrashBreadcrumb breadcrumb) {
    keepReportable(breadcrumb.data);
    return breadcrumb;
}

QString installID() {
    std::lock_guard lock(installIDMutex());
    // The lock spans both the lookup and the store; otherwise two threads could each create an
    // identifier on first need and return different ones. An empty stored value counts as missing.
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
    // Version 1.4.2 with build 87 ends in "@1.4.2+87".
    return QStringLiteral("com.quorix.app@") + info.shortVersion.value_or(QStringLiteral("0.0.0")) +
           QLatin1Char('+') + info.buildNumber.value_or(QStringLiteral("0"));
}

QString operatingSystemVersion() {
    // "6.1.0-18-amd64" -> "6.1.0"; missing parts count as 0.
    static const QRegularExpression leadingNumbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = leadingNumbers.match(QSysInfo::kernelVersion());
    QStringList parts;
    for (int i = 1; i <= 3; ++i) {
        const QString captured = match.hasMatch() ? match.captured(i) : QString();
        // Going through a number drops leading zeros, so "08" becomes "8". A version text that
        // does not start with a digit gives "0.0.0".
        parts.append(captured.isEmpty() ? QStringLiteral("0") : QString::number(captured.toLongLong()));
    }
    return parts.join(QLatin1Char('.'));
}

void reportError(const ReportableError& error, const std::optional<QString>& category,
                 const std::optional<QVariantMap>& extras) {
    const QString categoryName = category.value_or(QStringLiteral("uncategorized"));
    // The limiter counts per key, so the same code in two categories is counted separately. A
    // missing category shares its count with one that is literally named "uncategorized".
    const QString key = categoryName + QLatin1Char('|') + error.domain + QLatin1Char('|') + QString::number(error.code);
    const QDateTime now = Clock::shared()->now();
    CaptureRateLimiter::Decision decision;
    {
        // The lock covers only the decision. The sink is called without it, so a sink that reports
        // an error of its own does not block on this mutex.
        std::lock_guard lock(limiterMutex());
        decision = sharedLimiter().shouldCapture(key, now);
    }
    // One load serves both the null test and the calls below, so removing the sink meanwhile
    // cannot put a null pointer between them.
    ErrorReportSink* client = errorReportSink();
    if (client == nullptr) return;
    if (decision.allowed) {
        if (category) {
            client->addBreadcrumb(BreadcrumbLevel::error, *category, std::nullopt, std::nullopt);
        }
        // The lambda holds extras by reference, so the sink has to run it before captureError
        // returns and must not keep it.
        client->captureError({error.domain, error.code, error.description}, [&extras](CrashScope& scope) {
            if (!extras) return;
            for (auto it = extras->constBegin(); it != extras->constEnd(); ++it) {
                scope.setExtra(it.key(), it.value());
            }
        });
    } else if (decision.firstSuppression) {
        client->addBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("crashreport.rate_limit"),
                             QStringLiteral("suppressed repeated error: ") + categoryName, std::nullopt);
    }
}

void addBreadcrumb(BreadcrumbLevel level, const QString& category, const std::optional<QString>& message,
                   const std::optional<QVariantMap>& data) {
    if (ErrorReportSink* sink = errorReportSink()) sink->addBreadcrumb(level, category, message, data);
}

void configureCrashReportScope(const std::function<void(CrashScope&)>& configure) {
    if (ErrorReportSink* sink = errorReportSink()) sink->configureScope(configure);
}

void setCrashReportContext(CrashScope& scope, const QVariantMap& context, const QString& key) {
    scope.setContext(key, context);
}

void setCrashReportTag(const QString& key, const QString& value) {
    if (ErrorReportSink* sink = errorReportSink()) {
        // The lambda refers to this call's key and value, so the sink has to run it before
        // configureScope returns.
        sink->configureScope([&](CrashScope& scope) { scope.setTag(key, value); });
    }
}

}  // namespace quorix
