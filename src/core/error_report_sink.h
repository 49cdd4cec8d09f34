#pragma once

#include "core/crash_event.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quorix {

// Where the error reporter's events, breadcrumbs and scope changes go. The foundation knows only
// this interface; the application installs its crash client as the one sink at start-up. Until a
// sink is installed, reports are counted by the rate limiter and dropped.
class ErrorReportSink {
public:
    virtual ~ErrorReportSink() = default;

    virtual void captureError(const CrashException& error, const std::function<void(CrashScope&)>& configure) = 0;
    virtual void addBreadcrumb(BreadcrumbLevel level, const QString& category, const std::optional<QString>& message,
                               const std::optional<QVariantMap>& data) = 0;
    virtual void configureScope(const std::function<void(CrashScope&)>& configure) = 0;
};

// Installs the process-wide sink (nullptr removes it). The sink must outlive every later report.
void setErrorReportSink(ErrorReportSink* sink);
ErrorReportSink* errorReportSink();

}  // namespace quorix
