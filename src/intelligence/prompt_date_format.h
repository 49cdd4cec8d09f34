#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

namespace quorix {

// Renders instants in the prompts with the locale's standard styles: the abbreviated (medium)
// date style and the short time style, in the user's locale and time zone. Tests pin both.
// Copies share their formatters; every method may be called from any thread.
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
    struct Formatters;
    std::shared_ptr<Formatters> formatters_;
};

}  // namespace quorix
