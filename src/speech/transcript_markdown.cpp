/*
 * Renders a meeting as Markdown and derives its export file name. The full document is assembled
 * as a list of lines from the heading, the optional summary sections and the statements sorted by
 * time, and joined with line feeds at the end. Dates in the text go through one ICU-based
 * formatter, so locale and time zone come from a single format value; the file name uses a fixed
 * numeric pattern in the same zone.
 */
#include "speech/transcript_markdown.h"

#include "model/action_item.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <unicode/udat.h>

#include <algorithm>

namespace quorix {
namespace {

QTimeZone zoneOf(const MarkdownDateFormat& format) {
    return format.timeZone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(format.timeZone);
}

}  // namespace

QString formatDate(const QDateTime& instant, DateParts parts, const MarkdownDateFormat& format) {
    const QByteArray locale = (format.locale.isEmpty() ? QLocale::system().name() : format.locale).toUtf8();
    // The zone name and the locale bytes are kept in local variables because udat_open is given
    // raw pointers into them.
    const QString zone = QString::fromUtf8(zoneOf(format).id());
    // UDAT_NONE drops that half of the output, so timeOnly gives only the short time and dateOnly
    // only the medium date. ICU takes the time style before the date style.
    const UDateFormatStyle timeStyle = parts == DateParts::dateOnly ? UDAT_NONE : UDAT_SHORT;
    const UDateFormatStyle dateStyle = parts == DateParts::timeOnly ? UDAT_NONE : UDAT_MEDIUM;
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* formatter = udat_open(timeStyle, dateStyle, locale.constData(),
                                       reinterpret_cast<const UChar*>(zone.utf16()), static_cast<int32_t>(zone.size()),
                                       nullptr, 0, &status);
    // A failed open gives no formatter to close; the ISO text keeps the document complete even
    // with an unusable locale or zone.
    if (U_FAILURE(status)) return instant.toString(Qt::ISODate);
    UChar buffer[256];
    const int32_t length = udat_format(formatter, static_cast<UDate>(instant.toMSecsSinceEpoch()), buffer, 256,
                                       nullptr, &status);
    // The formatter is closed before the status is checked, so the failure path releases it as
    // well.
    udat_close(formatter);
    // Text longer than the 256 units of the buffer is reported as a failure and ends in the ISO
    // form rather than being cut.
    if (U_FAILURE(status)) return instant.toString(Qt::ISODate);
    // The length is passed on because a text that exactly fills the buffer has no terminating
    // zero.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}

QString transcriptFileName(const Meeting& meeting, const MarkdownDateFormat& format) {
    const QString date = meeting.startTime().toTimeZone(zoneOf(format)).toString(QStringLiteral("yyyy-MM-dd_HH-mm"));
    QString title = meeting.title();
    // "Plan: a/b" becomes "Plan- a-b", so the title can add no folder level to the path.
    for (const QChar c : QStringLiteral("/\\:*?\"<>|")) title.replace(c, QLatin1Char('-'));
    title = title.trimmed();
    if (title.isEmpty()) title = QStringLiteral("Meeting");
    return date + QLatin1Char('_') + title + QStringLiteral(".md");
}

QStringList meetingHeadingMarkdown(const Meeting& meeting, const MarkdownDateFormat& format) {
    QStringList lines;
    lines << QStringLiteral("# ") + meeting.title();
    lines << QStringLiteral("Date: ") + formatDate(meeting.startTime(), DateParts::dateAndTime, format);
    if (const auto end = meeting.endTime()) {
        // Both divisions round down: 119,999 ms gives 119 s and then 1 minute.
        const qint64 minutes = meeting.startTime().msecsTo(*end) / 1000 / 60;
        lines << QStringLiteral("Duration: %1 minutes").arg(minutes);
    }
    return lines;
}

QStringList summarySectionsMarkdown(const MeetingSummary& summary, const MarkdownDateFormat& format) {
    QStringList lines;
    lines << QStringLiteral("## Summary") << summary.summaryText() << QString();
    if (!summary.keyDecisions().isEmpty()) {
        lines << QStringLiteral("## Key Decisions");
        for (const QString& decision : summary.keyDecisions()) lines << QStringLiteral("- ") + decision;
        lines << QString();
    }
    const auto items = summary.actionItems();
    if (!items.empty()) {
        lines << QStringLiteral("## Action Items");
        for (const auto& item : items) {
            QString line = QStringLiteral("- ") + (item->isCompleted() ? QStringLiteral("[x]") : QStringLiteral("[ ]")) +
                           QLatin1Char(' ') + item->text();
            if (const auto assignee = item->assignedTo()) line += QStringLiteral(" (") + assignee->name() + QLatin1Char(')');
            if (const auto due = item->dueDate()) {
                line += QStringLiteral(" — due: ") + formatDate(*due, DateParts::dateOnly, format);
            }
            lines << line;
        }
        lines << QString();
    }
    return lines;
}

QString transcriptMarkdown(const Meeting& meeting, const MarkdownDateFormat& format) {
    QStringList lines = meetingHeadingMarkdown(meeting, format);
    lines << QStringLiteral("Type: ") + displayName(meeting.meetingType());
    if (!meeting.attendeeNames().isEmpty()) {
        lines << QStringLiteral("Attendees: ") + meeting.attendeeNames().join(QStringLiteral(", "));
    }
    lines << QString();
    // A meeting without a summary goes straight from the heading to the transcript section, which
    // is written even when there are no statements.
    if (const auto summary = meeting.summary()) lines << summarySectionsMarkdown(*summary, format);

    lines << QStringLiteral("## Transcript") << QString();
    auto statements = meeting.transcripts();
    // The sort works on a local list and is stable, so statements with the same start time keep
    // the order in which the meeting gave them.
    std::stable_sort(statements.begin(), statements.end(),
                     [](const auto& a, const auto& b) { return a->startTime() < b->startTime(); });
    for (const auto& statement : statements) {
        const QString remote =
            statement->audioSourceRaw() == QLatin1String("systemAudio") ? QStringLiteral(" [remote]") : QString();
        lines << QStringLiteral("[") + formatDate(statement->startTime(), DateParts::timeOnly, format) +
                     QStringLiteral("] ") + statement->speakerLabel() + remote + QStringLiteral(": ") + statement->text();
        // Markdown joins neighbouring lines into one paragraph; the empty line keeps each
        // statement on its own.
        lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace quorix
