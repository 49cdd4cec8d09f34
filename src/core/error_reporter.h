#pragma once

#include "core/app_info.h"
#include "core/reportable_error.h"
#include "core/crash_event.h"
#include "core/error_report_sink.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quorix {

// The one entry for reporting unexpected errors, from any thread; reports go to the installed
// ErrorReportSink. At most 3 reports per
// 900 seconds get through for one category, domain and code; the first refused one leaves a
// warning breadcrumb "suppressed repeated error: <category>" in the category
// "crashreport.rate_limit". An allowed report with a category first leaves an error breadcrumb
// in that category. Extras whose keys look sensitive never leave the machine.
void reportError(const ReportableError& error, const std::optional<QString>& category = std::nullopt,
                 const std::optional<QVariantMap>& extras = std::nullopt);

// Leaves a breadcrumb with the crash reporter; its data is scrubbed like extras.
void addBreadcrumb(BreadcrumbLevel level, const QString& category,
                   const std::optional<QString>& message = std::nullopt,
                   const std::optional<QVariantMap>& data = std::nullopt);

// Changes the scope that goes with every later report (tags, extras, contexts).
void configureCrashReportScope(const std::function<void(CrashScope&)>& configure);
// Sets the named context on a scope, inside configureCrashReportScope.
void setCrashReportContext(CrashScope& scope, const QVariantMap& context, const QString& key);
// Sets one tag on the current scope (whether or not reporting was started).
void setCrashReportTag(const QString& key, const QString& value);

// The install identifier: an upper-case UUID stored under
// "com.quorix.app.crashreport.installID", created on first need.
QString installID();

// "com.quorix.app@" + short version (or "0.0.0") + "+" + build number (or "0").
QString releaseName();
QString releaseName(const AppInfo& info);

// False when the key's lower-case form contains any of the sensitive words ("email", "name",
// "transcript", "text", "token", "key", "password", "apikey", "authorization", "session", "dsn",
// "url").
bool isReportableKey(const QString& key);

// The reporter's hooks: every event carries the install identifier as its user and keeps only
// reportable extras and tags; every breadcrumb keeps only reportable data.
CrashEvent scrubEvent(CrashEvent event);
CrashBreadcrumb scrubBreadcrumb(CrashBreadcrumb breadcrumb);

// The running system's version as "major.minor.patch" (the kernel's on Linux).
QString operatingSystemVersion();

}  // namespace quorix
