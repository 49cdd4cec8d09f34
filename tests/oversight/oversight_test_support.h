#pragma once

#include "core/clock.h"
#include "core/error_report_sink.h"

#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace quorix::test {

// Records what reaches the error reporter while it lives.
class RecordingSink final : public ErrorReportSink {
public:
    RecordingSink() { setErrorReportSink(this); }
    ~RecordingSink() override { setErrorReportSink(nullptr); }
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

    struct Report {
        QString description;
        QVariantMap extras;
    };
    std::vector<Report> reports;
    QStringList breadcrumbs;
};

// Installs a ManualClock as Clock::shared() for one scope. Each installation starts a day later
// than the one before, so the error reporter's rate limit of an earlier test never applies.
class ManualClockScope {
public:
    explicit ManualClockScope(const QTime& localTime = QTime(10, 0)) {
        static int installations = 0;
        const QDate day = QDate(2026, 3, 2).addDays(installations++);
        clock = std::make_shared<ManualClock>(QDateTime(day, localTime));
        Clock::setShared(clock);
    }
    ~ManualClockScope() { Clock::setShared(nullptr); }
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;

    std::shared_ptr<ManualClock> clock;
};

}  // namespace quorix::test
