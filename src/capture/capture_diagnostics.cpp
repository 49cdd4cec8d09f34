#include "capture/capture_diagnostics.h"

#include "core/error_reporter.h"

#include <atomic>

namespace quorix {

namespace {

std::atomic<const CaptureDiagnosticsObserver*> observer{nullptr};

}  // namespace

void reportCaptureError(const ReportableError& error, const QString& category, const QVariantMap& extras) {
    if (const auto* current = observer.load(); current && current->report) {
        current->report(error.description, category, extras);
    }
    reportError(error, category, extras.isEmpty() ? std::nullopt : std::optional<QVariantMap>(extras));
}

void leaveCaptureBreadcrumb(BreadcrumbLevel level, const QString& category, const QString& message) {
    if (const auto* current = observer.load(); current && current->breadcrumb) {
        current->breadcrumb(level, category, message);
    }
    addBreadcrumb(level, category, message);
}

void setCaptureDiagnosticsObserver(const CaptureDiagnosticsObserver* current) { observer.store(current); }

}  // namespace quorix
