#pragma once

#include "core/error_report_sink.h"

#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace quorix::test {

// Records what reaches the error reporter while it lives: each captured error with the extras its
// scope set, and each breadcrumb as "category: message".
class ErrorReportCapture final : public ErrorReportSink {
public:
    ErrorReportCapture() { setErrorReportSink(this); }
    ~ErrorReportCapture() override { setErrorReportSink(nullptr); }
    ErrorReportCapture(const ErrorReportCapture&) = delete;
    ErrorReportCapture& operator=(const ErrorReportCapture&) = delete;

    void captureError(const CrashException& error, const std::function<void(CrashScope&)>& configure) override {
        CrashScope scope;
        configure(scope);
        reports.push_back({error.description, scope.extras.value_or(QVariantMap{})});
    }
    void addBreadcrumb(BreadcrumbLevel, const QString& category, const std::optional<QString>& message,
                       const std::optional<QVariantMap>&) override {
        breadcrumbs.append(category + QStringLiteral(": ") + message.value_or(QString()));
    }
    void configureScope(const std::function<void(CrashScope&)>&) override {}

    // Whether a breadcrumb of `category` was left, whatever its message.
    bool hasBreadcrumbIn(const QString& category) const {
        for (const QString& breadcrumb : breadcrumbs) {
            if (breadcrumb.startsWith(category + QStringLiteral(": "))) return true;
        }
        return false;
    }

    struct Report {
        QString description;
        QVariantMap extras;
    };
    std::vector<Report> reports;
    QStringList breadcrumbs;
};

}  // namespace quorix::test
