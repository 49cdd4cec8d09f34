#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace quorix {

class Meeting;
class MeetingSummary;

// How dates are written: a locale name ("en_US") and an IANA time zone; empty means the user's
// own. Tests pass fixed ones.
struct MarkdownDateFormat {
    QString locale;
    QByteArray timeZone;
};

// The meeting as one Markdown document: title, date, duration, type and attendees, the summary with
// its key decisions and action items, then every statement in time order as "[time] label: text".
// Main thread (it reads the meeting's store objects).
QString transcriptMarkdown(const Meeting& meeting, const MarkdownDateFormat& format = {});

// The lines every Markdown document of a meeting starts with: "# <title>", "Date: <date and time>"
// and, once the meeting has ended, "Duration: <whole minutes> minutes".
QStringList meetingHeadingMarkdown(const Meeting& meeting, const MarkdownDateFormat& format = {});

// A summary's sections: "## Summary" with its text, "## Key Decisions" ("- decision") and
// "## Action Items" ("- [x] text (assignee) — due: date"), each followed by an empty line; a list
// section without entries is left out.
QStringList summarySectionsMarkdown(const MeetingSummary& summary, const MarkdownDateFormat& format = {});

// "yyyy-MM-dd_HH-mm_<title>.md" with the start in the format's time zone; the characters
// / \ : * ? " < > | of the title become "-", an empty title "Meeting".
QString transcriptFileName(const Meeting& meeting, const MarkdownDateFormat& format = {});

// Locale-aware date text: the abbreviated (medium) date style and/or the short time style.
enum class DateParts { dateAndTime, dateOnly, timeOnly };
QString formatDate(const QDateTime& instant, DateParts parts, const MarkdownDateFormat& format);

}  // namespace quorix
