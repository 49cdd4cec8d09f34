#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace quorix {

enum class BreadcrumbLevel { debug, info, warning, error };

// Capture's one door to the error reporter and its breadcrumbs. Reports go through the
// rate-limited reporter of the app; until that reporter is linked here they are logged in the
// "audio" category only.
void reportCaptureError(const QString& description, const QString& category, const QVariantMap& extras = {});
void leaveCaptureBreadcrumb(BreadcrumbLevel level, const QString& category, const QString& message);

// Lets a test watch what capture reports (nullptr to stop). Called on the reporting thread.
struct CaptureDiagnosticsObserver {
    std::function<void(const QString& description, const QString& category, const QVariantMap& extras)> report;
    std::function<void(BreadcrumbLevel level, const QString& category, const QString& message)> breadcrumb;
};
void setCaptureDiagnosticsObserver(const CaptureDiagnosticsObserver* observer);

}  // namespace quorix
