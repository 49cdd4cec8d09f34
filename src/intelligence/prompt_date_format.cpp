/*
 * Formats instants through ICU, using three formatters built once in the constructor and held in a
 * shared block. The public methods differ only in which formatter they hand to render(), which
 * takes the block's mutex around the ICU call and falls back to QLocale when a formatter could not
 * be created.
 */
#include "intelligence/prompt_date_format.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <mutex>

namespace quorix {

struct PromptDateFormat::Formatters {
    std::mutex mutex;  // ICU formatters are not safe to share between threads
    std::unique_ptr<icu::DateFormat> dateTime;
    std::unique_ptr<icu::DateFormat> date;
    std::unique_ptr<icu::DateFormat> time;
    QString localeName;
};

namespace {

// Gives null when ICU cannot create the formatter, a case render() handles. The formatter takes
// ownership of the time zone passed to adoptTimeZone, so nothing here deletes it. ICU answers an
// unrecognised zone id with a zone that behaves like GMT rather than with null.
std::unique_ptr<icu::DateFormat> makeFormat(const icu::Locale& locale, const QByteArray& timeZoneId,
                                            icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle) {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, locale));
    if (format) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId.toStdString())));
    }
    return format;
}

QString render(std::mutex& mutex, const std::unique_ptr<icu::DateFormat>& format, const QString& localeName,
               const QDateTime& instant) {
    if (!format) {
        return QLocale(localeName).toString(instant, QLocale::ShortFormat);
    }
    icu::UnicodeString text;
    {
        // The lock covers just the formatter; the text buffer is local, so its conversion to UTF-8
        // can run outside.
        const std::lock_guard<std::mutex> lock(mutex);
        // UDate counts milliseconds since the epoch, as toMSecsSinceEpoch() does, so the
        // formatter's zone decides the result and not the one carried by the QDateTime. Instant 0
        // reads as midnight with "UTC" and as one o'clock with "Europe/Berlin".
        format->format(static_cast<UDate>(instant.toMSecsSinceEpoch()), text);
    }
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

}  // namespace

PromptDateFormat PromptDateFormat::system() {
    return PromptDateFormat(QLocale::system().name(), QTimeZone::systemTimeZoneId());
}

PromptDateFormat::PromptDateFormat(QString localeName, QByteArray timeZoneId)
    : formatters_(std::make_shared<Formatters>()) {
    const icu::Locale locale(localeName.toUtf8().constData());
    formatters_->dateTime = makeFormat(locale, timeZoneId, icu::DateFormat::kMedium, icu::DateFormat::kShort);
    formatters_->date = makeFormat(locale, timeZoneId, icu::DateFormat::kMedium, icu::DateFormat::kNone);
    formatters_->time = makeFormat(locale, timeZoneId, icu::DateFormat::kNone, icu::DateFormat::kShort);
    // Moved last, since the ICU locale above is built from the same string.
    formatters_->localeName = std::move(localeName);
}

QString PromptDateFormat::dateTime(const QDateTime& instant) const {
    return render(formatters_->mutex, formatters_->dateTime, formatters_->localeName, instant);
}

QString PromptDateFormat::date(const QDateTime& instant) const {
    return render(formatters_->mutex, formatters_->date, formatters_->localeName, instant);
}

QString PromptDateFormat::time(const QDateTime& instant) const {
    return render(formatters_->mutex, formatters_->time, formatters_->localeName, instant);
}

}  // namespace quorix
