/*
 * Builds the text copied for one meeting, as Markdown or as HTML. Both builders start from the
 * meeting's summary and give an empty string when there is none. The Markdown is gathered as a
 * list of lines and joined at the end, with heading and main sections coming from shared helpers;
 * the HTML is appended piece by piece to one string, and the meeting's texts pass through
 * escapeHTML() on the way in.
 */
#include "review/meeting_clipboard_documents.h"

#include "model/action_item.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/speaker.h"

#include <QStringList>

namespace quorix {

// Integer division drops the seconds: 10:00:00 to 10:01:59 is 119 s and gives 1. An end 90 s
// before the start gives -1, so callers must not assume a positive number.
std::optional<qint64> meetingDurationMinutes(const Meeting& meeting) {
    const std::optional<QDateTime> end = meeting.endTime();
    if (!end) {
        return std::nullopt;
    }
    return meeting.startTime().secsTo(*end) / 60;
}

// Replacing the ampersand later would escape the other entities again, turning "<" into "&lt;" and
// then "&amp;lt;". Apostrophes stay as they are, so the result suits element text and
// double-quoted attributes.
QString escapeHTML(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return escaped;
}

QString summaryMarkdown(const Meeting& meeting, const MarkdownDateFormat& format) {
    const auto summary = meeting.summary();
    if (!summary) {
        return {};
    }
    QStringList lines = meetingHeadingMarkdown(meeting, format);
    // The empty entry becomes a blank line between heading and sections once the lines are joined.
    lines << QString() << summarySectionsMarkdown(*summary, format);
    if (const QStringList topics = summary->followUpTopics(); !topics.isEmpty()) {
        lines << QStringLiteral("## Follow-Up Topics");
        for (const QString& topic : topics) lines << QStringLiteral("- ") + topic;
        // A last empty entry makes the joined text end in a line feed: "- a" and "" give "- a\n".
        lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

QString summaryHTML(const Meeting& meeting, const MarkdownDateFormat& format) {
    const auto summary = meeting.summary();
    if (!summary) {
        return {};
    }
    QString html = QStringLiteral("<div style=\"font-family: -apple-system, system-ui, sans-serif; font-size: 14px;\">");
    html += QStringLiteral("<h2>") + escapeHTML(meeting.title()) + QStringLiteral("</h2>");
    html += QStringLiteral("<p style=\"color: #888;\">") +
            escapeHTML(formatDate(meeting.startTime(), DateParts::dateAndTime, format));
    // The optional is tested, not the number, so a meeting shorter than a minute still shows "0
    // min".
    if (const auto minutes = meetingDurationMinutes(meeting)) {
        html += QStringLiteral(" \u00b7 %1 min").arg(*minutes);
    }
    html += QStringLiteral("</p>");
    html += QStringLiteral("<h3>Summary</h3><p>") + escapeHTML(summary->summaryText()) + QStringLiteral("</p>");
    // Writes a heading with its bullets, or nothing when there are no entries. The heading goes in
    // unescaped, so pass fixed text only; the entries are escaped here.
    auto list = [&html](const QString& heading, const QStringList& entries) {
        if (entries.isEmpty()) return;
        html += QStringLiteral("<h3>") + heading + QStringLiteral("</h3><ul>");
        for (const QString& entry : entries) html += QStringLiteral("<li>") + escapeHTML(entry) + QStringLiteral("</li>");
        html += QStringLiteral("</ul>");
    };
    list(QStringLiteral("Key Decisions"), summary->keyDecisions());
    if (const auto items = summary->actionItems(); !items.empty()) {
        html += QStringLiteral("<h3>Action Items</h3><ul>");
        // Action items need a loop of their own because each may carry an assignee and a due date,
        // and either part is left out when absent.
        for (const auto& item : items) {
            html += QStringLiteral("<li>") + escapeHTML(item->text());
            if (const auto assignee = item->assignedTo()) {
                html += QStringLiteral(" <strong>(") + escapeHTML(assignee->name()) + QStringLiteral(")</strong>");
            }
            if (const auto due = item->dueDate()) {
                html += QStringLiteral(" \u2014 due: ") + escapeHTML(formatDate(*due, DateParts::dateOnly, format));
            }
            html += QStringLiteral("</li>");
        }
        html += QStringLiteral("</ul>");
    }
    list(QStringLiteral("Follow-Up Topics"), summary->followUpTopics());
    html += QStringLiteral("</div>");
    return html;
}

}  // namespace quorix
