#pragma once

#include "speech/transcript_markdown.h"

#include <QString>

#include <optional>

namespace quorix {

class Meeting;

// The whole minutes from the meeting's start to its end (cut toward zero); none while it runs.
std::optional<qint64> meetingDurationMinutes(const Meeting& meeting);

// The summary as a Markdown document (title, date, duration, summary, decisions, action items,
// follow-up topics), ending in a line feed; empty when the meeting has no summary. Texts of the
// meeting are inserted unchanged.
QString summaryMarkdown(const Meeting& meeting, const MarkdownDateFormat& format = {});

// The summary as one inline-styled HTML fragment for e-mail; every text of the meeting is escaped
// (& first, then <, >, "). Empty when the meeting has no summary.
QString summaryHTML(const Meeting& meeting, const MarkdownDateFormat& format = {});

// &, <, > and " as entity references, the ampersand first.
QString escapeHTML(const QString& text);

}  // namespace quorix
