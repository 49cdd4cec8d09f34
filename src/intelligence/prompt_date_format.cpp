#include "intelligence/prompt_date_format.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorix {

namespace {

QString render(const QString& localeName, const QByteArray& timeZoneId, icu::DateFormat::EStyle dateStyle,
               icu::DateFormat::EStyle timeStyle, const QDateTime& instant) {
    const icu::Locale locale(localeName.toUtf8().constData());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, locale));
    if (!format) {
        return QLocale(localeName).toString(instant, QLocale::ShortFormat);
    }
    format->adoptTimeZone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId.toStdString())));
    icu::UnicodeString text;
    format->format(static_cast<UDate>(instant.toMSecsSinceEpoch()), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

}  // namespace

PromptDateFormat PromptDateFormat::system() {
    return PromptDateFormat(QLocale::system().name(), QTimeZone::systemTimeZoneId());
}

PromptDateFormat::PromptDateFormat(QString localeName, QByteArray timeZoneId)
    : localeName_(std::move(localeName)), timeZoneId_(std::move(timeZoneId)) {}

QString PromptDateFormat::dateTime(const QDateTime& instant) const {
    return render(localeName_, timeZoneId_, icu::DateFormat::kMedium, icu::DateFormat::kShort, instant);
}

QString PromptDateFormat::date(const QDateTime& instant) const {
    return render(localeName_, timeZoneId_, icu::DateFormat::kMedium, icu::DateFormat::kNone, instant);
}

QString PromptDateFormat::time(const QDateTime& instant) const {
    return render(localeName_, timeZoneId_, icu::DateFormat::kNone, icu::DateFormat::kShort, instant);
}

}  // namespace quorix
