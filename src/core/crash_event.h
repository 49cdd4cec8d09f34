#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace quorix {

enum class BreadcrumbLevel { debug, info, warning, error, fatal };

// "debug", "info", "warning", "error", "fatal".
QString levelName(BreadcrumbLevel level);

// A step the program took before an event, kept in the reporter's trail.
struct CrashBreadcrumb {
    QDateTime timestamp;
    BreadcrumbLevel level = BreadcrumbLevel::info;
    QString category;
    std::optional<QString> message;
    std::optional<QVariantMap> data;
};

// The error an event reports: its domain (the error type), its numeric code and its description.
struct CrashException {
    QString domain;
    qint64 code = 0;
    QString description;
};

// The tags, extras, named contexts and user that go with every captured event.
struct CrashScope {
    std::optional<QMap<QString, QString>> tags;
    std::optional<QVariantMap> extras;
    QMap<QString, QVariantMap> contexts;
    std::optional<QString> userId;

    void setTag(const QString& key, const QString& value);
    void setExtra(const QString& key, const QVariant& value);
    void setContext(const QString& key, const QVariantMap& context);
};

// One outgoing report.
struct CrashEvent {
    QString eventId;  // 32 lower-case hexadecimal digits
    QDateTime timestamp;
    BreadcrumbLevel level = BreadcrumbLevel::error;
    QString release;
    QString environment;
    CrashException exception;
    CrashScope scope;
    QList<CrashBreadcrumb> breadcrumbs;
};

// The event as one JSON object (keys in a fixed order, no indentation).
QByteArray toJson(const CrashEvent& event);

}  // namespace quorix
