#pragma once

#include "core/reportable_error.h"
#include "core/crash_event.h"

#include <QString>
#include <QVariantMap>

#include <functional>

namespace quorix {

// Capture's one door to the app's rate-limited error reporter and its breadcrumbs.
void reportCaptureError(const ReportableError& error, const QString& category, const QVariantMap& extras = {});
void leaveCaptureBreadcrumb(BreadcrumbLevel level, const QString& category, const QString& message);

// Lets a test watch what capture reports (nullptr to stop). Called on the reporting thread,
// before the report goes on to the reporter.
struct CaptureDiagnosticsObserver {
    std::function<void(const QString& description, const QString& category, const QVariantMap& extras)> report;
    std::function<void(BreadcrumbLevel level, const QString& category, const QString& message)> breadcrumb;
};
void setCaptureDiagnosticsObserver(const CaptureDiagnosticsObserver* observer);

}  // namespace quorix
