#pragma once

#include <QDateTime>
#include <QString>

namespace quorix {

// Renders instants in the prompts with the locale's standard styles: the abbreviated (medium)
// date style and the short time style, in the user's locale and time zone. Tests pin both.
class PromptDateFormat {
public:
    // The user's locale and time zone.
    static PromptDateFormat system();
    // A fixed locale name ("en_US") and IANA time-zone id ("UTC", "Europe/Berlin").
    PromptDateFormat(QString localeName, QByteArray timeZoneId);

    QString dateTime(const QDateTime& instant) const;  // abbreviated date with short time
    QString date(const QDateTime& instant) const;      // abbreviated date, no time
    QString time(const QDateTime& instant) const;      // short time, no date

private:
    QString localeName_;
    QByteArray timeZoneId_;
};

}  // namespace quorix
