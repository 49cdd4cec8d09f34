#include "capture/capture_diagnostics.h"

#include "app/app_log.h"

#include <atomic>

namespace quorix {

namespace {

std::atomic<const CaptureDiagnosticsObserver*> observer{nullptr};

const char* levelName(BreadcrumbLevel level) {
    switch (level) {
    case BreadcrumbLevel::debug: return "debug";
    case BreadcrumbLevel::info: return "info";
    case BreadcrumbLevel::warning: return "warning";
    case BreadcrumbLevel::error: return "error";
    }
    return "info";
}

}  // namespace

void reportCaptureError(const QString& description, const QString& category, const QVariantMap& extras) {
    qCDebug(AppLog::audio()).noquote() << "report" << category << description << extras;
    if (const auto* current = observer.load(); current && current->report) {
        current->report(description, category, extras);
    }
}

void leaveCaptureBreadcrumb(BreadcrumbLevel level, const QString& category, const QString& message) {
    qCDebug(AppLog::audio()).noquote() << "breadcrumb" << levelName(level) << category << message;
    if (const auto* current = observer.load(); current && current->breadcrumb) {
        current->breadcrumb(level, category, message);
    }
}

void setCaptureDiagnosticsObserver(const CaptureDiagnosticsObserver* current) { observer.store(current); }

}  // namespace quorix
