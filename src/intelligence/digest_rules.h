#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorix {

// Rules 2 and 3 of digest eligibility on a summary text: not blank once trimmed, and, when the
// trimmed text has at most 159 characters, not opening (ignoring case) with one of the phrases
// models use for "there was nothing to summarise".
bool summaryTextHasContent(const QString& summaryText);

// Titles of meetings rebuilt from recovered audio, whose statements must show real speech.
bool isRecoveredSessionTitle(const QString& title);

// One meeting of the range as staleness sees it.
struct StalenessMeeting {
    QUuid id;
    std::optional<QDateTime> summaryCreatedAt;  // none when the meeting has no summary
};

// True when the eligible meetings differ (as a set) from the digest's inputs, or one of their
// summaries was made after the digest.
bool isDigestStale(const QList<QUuid>& inputMeetingIDs, const QDateTime& generatedAt,
                   const QList<StalenessMeeting>& eligibleMeetings);

}  // namespace quorix
