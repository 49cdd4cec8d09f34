/*
 * Stateless helpers for linking recovered rows to stored data: attachments are bucketed by
 * meeting, a row is checked against a stored statement, and a title is built from a session's
 * start time. None of them depends on another or on an order of calls.
 */
#include "recovery/recovery_linkage_utilities.h"

#include "model/transcript.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorix {

std::map<int, std::vector<RecoveryLinkageAttachment>> groupedByMeeting(
    const std::vector<RecoveryLinkageAttachment>& attachments) {
    std::map<int, std::vector<RecoveryLinkageAttachment>> groups;
    // operator[] makes the list at the first attachment of an index, so an index without
    // attachments has no entry rather than an empty list.
    for (const RecoveryLinkageAttachment& attachment : attachments) groups[attachment.meetingIndex].push_back(attachment);
    return groups;
}

bool transcriptMatchesRow(const Transcript& statement, const RecoveryLinkageRow& row) {
    return !statement.isDeleted() && !statement.meeting() && statement.text() == row.text &&
           statement.startTime() == row.start && statement.endTime() == row.end &&
           statement.speakerLabel() == row.speakerLabel;
}

QString recoveredSessionTitle(const QDateTime& start) {
    const QString prefix = QStringLiteral("Recovered session — ");
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"MMM d, h:mm a"), icu::Locale("en_US_POSIX"), status);
    // Qt writes the AM/PM marker as AP where ICU uses a, hence the two patterns.
    if (U_FAILURE(status)) return prefix + start.toLocalTime().toString(QStringLiteral("MMM d, h:mm AP"));
    // The host's zone as it is now (TZ included), not the one ICU cached at its first use.
    format.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString text;
    format.format(static_cast<UDate>(start.toMSecsSinceEpoch()), text);
    // The length goes along because getBuffer() need not end in a null character.
    return prefix + QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace quorix
